// UHashTable and UPropertyList: ordered lists of name-value texts, the configuration currency
// of the whole system. Names compare without regard to ASCII case; the first entry of a name
// is the one read and replaced. The text form joins name and value by a pair separator and
// the items by an item separator ("=" and "&" by default). A table owns its items; copies
// are deep. Not thread-safe: one owner at a time.
#pragma once

#include <base/CString.h>

#include <memory>
#include <vector>

class UHashTableItem {
public:
    UHashTableItem(const char* a_pszName, const char* a_pszValue) : m_strName(a_pszName), m_strValue(a_pszValue) {}
    const CString& getName() const { return m_strName; }
    const CString& getValue() const { return m_strValue; }
    void setValue(const char* a_pszValue) { m_strValue = a_pszValue; }

private:
    CString m_strName;
    CString m_strValue;
};

class UHashTable {
public:
    UHashTable() = default;
    UHashTable(const UHashTable& a_other);
    UHashTable& operator=(const UHashTable& a_other); // assignment to itself does nothing
    virtual ~UHashTable();

    int getCount() const { return static_cast<int>(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    void removeAll(); // deletes every item

    // The item of that name (its first one), or null: the presence test.
    UHashTableItem* getItemByName(const char* a_pszName) const;
    bool isVarSet(const char* a_pszName) const { return getItemByName(a_pszName) != nullptr; }

    CString getVar(const char* a_pszName, const char* a_pszDefault = "") const;
    // The leading decimal number of the value as "%d" reads it (white space, sign); the default
    // when the name is absent or no number is there. Out-of-range numbers are clamped.
    int getVarAsInt(const char* a_pszName, int a_nDefault = 0) const;
    // As "%u" reads it (a leading "-" negates modulo 2^32); the default when absent or no number.
    unsigned int getVarAsUInt(const char* a_pszName, unsigned int a_nDefault = 0) const;

    // Replaces the value of the entry of that name in place, or appends a new entry at the end.
    void setVar(const char* a_pszName, const char* a_pszValue);
    void setVarAsInt(const char* a_pszName, int a_nValue);
    void setVarAsUInt(const char* a_pszName, unsigned int a_nValue);
    // Removes the first entry of that name; → true when there was one.
    bool unsetVar(const char* a_pszName);

    // The entry at an index, or the default outside 0 .. count - 1.
    CString getNameByIndex(int a_nIndex, const char* a_pszDefault = "") const;
    CString getValByIndex(int a_nIndex, const char* a_pszDefault = "") const;

    // Appends copies of every item of the other table (names already present are kept twice;
    // the first one stays the one that is read).
    UHashTable& operator+=(const UHashTable& a_other);

    // The text form: every entry as name, pair separator, value; entries joined by the item
    // separator, none after the last.
    CString toString(const char* a_pszItemSep = "&", const char* a_pszPairSep = "=") const;
    CString toString(char a_chItemSep, char a_chPairSep) const;

    // Empties the table, trims the text, cuts it at every item separator, skips empty (blank)
    // items, and cuts each item at its first pair separator into a trimmed name and a trimmed
    // value (without one: the whole item is the name, the value empty); stores each pair with
    // setVar in text order, so a repeated name keeps its first place and takes the later value.
    // → the number of entries.
    int initFromValNameString(const char* a_pszText, const char* a_pszItemSep = "&", const char* a_pszPairSep = "=");
    int initFromValNameString(const char* a_pszText, char a_chItemSep, char a_chPairSep);
    // Empties the table, trims the text, cuts it at every separator and stores each non-empty
    // trimmed piece under the prefix followed by a counter from 0. → the number stored.
    int initFromString(const char* a_pszText, char a_chSeparator, const char* a_pszNamePrefix);
    // Lines separated by line feeds, each "name=value" (initFromValNameString(text, "\n", "=")).
    int fromString(const char* a_pszText);

private:
    std::vector<std::unique_ptr<UHashTableItem>> m_items;
    int findIndex(const char* a_pszName) const;
};

class UPropertyList : public UHashTable {
public:
    using UHashTable::UHashTable;
    UPropertyList() = default;
    UPropertyList(const UHashTable& a_other) : UHashTable(a_other) {}

    using UHashTable::toString;
    // The list for a log or a message: "name=value" lines joined by line feeds, none after the last.
    static CString toString(const UPropertyList& a_list);
};

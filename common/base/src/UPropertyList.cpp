#include <base/UPropertyList.h>

#include <base/strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool EqualNoCase(const CString& a_s, const char* a_psz)
{
    return a_s.CompareNoCase(a_psz) == 0;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimView(std::string_view a_s)
{
    while (!a_s.empty() && IsBlank(a_s.front()))
        a_s.remove_prefix(1);
    while (!a_s.empty() && IsBlank(a_s.back()))
        a_s.remove_suffix(1);
    return a_s;
}

// Leading decimal number as scanf's "%d"/"%u" reads it: white space, sign, digits.
bool LeadingNumber(const char* a_psz, long long& a_value)
{
    const char* p = a_psz;
    while (IsBlank(*p))
        ++p;
    const char* q = p;
    if (*q == '+' || *q == '-')
        ++q;
    if (*q < '0' || *q > '9')
        return false;
    errno = 0;
    long long v = std::strtoll(p, nullptr, 10);
    if (errno == ERANGE)
        v = (*p == '-') ? LLONG_MIN : LLONG_MAX;
    a_value = v;
    return true;
}

} // namespace

UHashTable::UHashTable(const UHashTable& a_other)
{
    m_items.reserve(a_other.m_items.size());
    for (const auto& p : a_other.m_items)
        m_items.push_back(std::make_unique<UHashTableItem>(*p));
}

UHashTable& UHashTable::operator=(const UHashTable& a_other)
{
    if (this != &a_other) {
        UHashTable copy(a_other);
        m_items.swap(copy.m_items);
    }
    return *this;
}

UHashTable::~UHashTable() = default;

void UHashTable::removeAll()
{
    m_items.clear();
}

int UHashTable::findIndex(const char* a_pszName) const
{
    if (a_pszName == nullptr)
        a_pszName = "";
    for (size_t i = 0; i < m_items.size(); ++i)
        if (EqualNoCase(m_items[i]->getName(), a_pszName))
            return static_cast<int>(i);
    return -1;
}

UHashTableItem* UHashTable::getItemByName(const char* a_pszName) const
{
    int i = findIndex(a_pszName);
    return i < 0 ? nullptr : m_items[static_cast<size_t>(i)].get();
}

CString UHashTable::getVar(const char* a_pszName, const char* a_pszDefault) const
{
    UHashTableItem* p = getItemByName(a_pszName);
    return p != nullptr ? p->getValue() : CString(a_pszDefault);
}

int UHashTable::getVarAsInt(const char* a_pszName, int a_nDefault) const
{
    UHashTableItem* p = getItemByName(a_pszName);
    long long v = 0;
    if (p == nullptr || !LeadingNumber(p->getValue(), v))
        return a_nDefault;
    if (v < INT_MIN)
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v);
}

unsigned int UHashTable::getVarAsUInt(const char* a_pszName, unsigned int a_nDefault) const
{
    UHashTableItem* p = getItemByName(a_pszName);
    long long v = 0;
    if (p == nullptr || !LeadingNumber(p->getValue(), v))
        return a_nDefault;
    if (v > static_cast<long long>(UINT_MAX))
        return UINT_MAX;
    if (v < -static_cast<long long>(UINT_MAX))
        return UINT_MAX;
    return static_cast<unsigned int>(v); // a negative number wraps, as "%u" does
}

void UHashTable::setVar(const char* a_pszName, const char* a_pszValue)
{
    UHashTableItem* p = getItemByName(a_pszName);
    if (p != nullptr) {
        p->setValue(a_pszValue);
        return;
    }
    m_items.push_back(std::make_unique<UHashTableItem>(a_pszName, a_pszValue));
}

void UHashTable::setVarAsInt(const char* a_pszName, int a_nValue)
{
    setVar(a_pszName, createString(a_nValue));
}

void UHashTable::setVarAsUInt(const char* a_pszName, unsigned int a_nValue)
{
    setVar(a_pszName, createString(a_nValue));
}

bool UHashTable::unsetVar(const char* a_pszName)
{
    int i = findIndex(a_pszName);
    if (i < 0)
        return false;
    m_items.erase(m_items.begin() + i);
    return true;
}

CString UHashTable::getNameByIndex(int a_nIndex, const char* a_pszDefault) const
{
    if (a_nIndex < 0 || a_nIndex >= getCount())
        return CString(a_pszDefault);
    return m_items[static_cast<size_t>(a_nIndex)]->getName();
}

CString UHashTable::getValByIndex(int a_nIndex, const char* a_pszDefault) const
{
    if (a_nIndex < 0 || a_nIndex >= getCount())
        return CString(a_pszDefault);
    return m_items[static_cast<size_t>(a_nIndex)]->getValue();
}

UHashTable& UHashTable::operator+=(const UHashTable& a_other)
{
    if (this == &a_other) {
        UHashTable copy(a_other);
        return *this += copy;
    }
    for (const auto& p : a_other.m_items)
        m_items.push_back(std::make_unique<UHashTableItem>(*p));
    return *this;
}

CString UHashTable::toString(const char* a_pszItemSep, const char* a_pszPairSep) const
{
    CString out;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i > 0)
            out += a_pszItemSep;
        out += m_items[i]->getName();
        out += a_pszPairSep;
        out += m_items[i]->getValue();
    }
    return out;
}

CString UHashTable::toString(char a_chItemSep, char a_chPairSep) const
{
    char item[2] = {a_chItemSep, '\0'};
    char pair[2] = {a_chPairSep, '\0'};
    return toString(item, pair);
}

CString UPropertyList::toString(const UPropertyList& a_list)
{
    return a_list.toString("\n", "=");
}

int UHashTable::initFromValNameString(const char* a_pszText, const char* a_pszItemSep, const char* a_pszPairSep)
{
    removeAll();
    if (a_pszText == nullptr)
        return 0;
    std::string_view itemSep(a_pszItemSep != nullptr ? a_pszItemSep : "");
    std::string_view pairSep(a_pszPairSep != nullptr ? a_pszPairSep : "");
    std::string_view rest = TrimView(a_pszText);
    while (!rest.empty()) {
        size_t cut = itemSep.empty() ? std::string_view::npos : rest.find(itemSep);
        std::string_view item = TrimView(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + itemSep.size());
        if (item.empty())
            continue;
        size_t eq = pairSep.empty() ? std::string_view::npos : item.find(pairSep);
        std::string name(TrimView(item.substr(0, eq)));
        std::string value =
            eq == std::string_view::npos ? std::string() : std::string(TrimView(item.substr(eq + pairSep.size())));
        setVar(name.c_str(), value.c_str());
    }
    return getCount();
}

int UHashTable::initFromValNameString(const char* a_pszText, char a_chItemSep, char a_chPairSep)
{
    char item[2] = {a_chItemSep, '\0'};
    char pair[2] = {a_chPairSep, '\0'};
    return initFromValNameString(a_pszText, item, pair);
}

int UHashTable::initFromString(const char* a_pszText, char a_chSeparator, const char* a_pszNamePrefix)
{
    removeAll();
    if (a_pszText == nullptr)
        return 0;
    std::string prefix(a_pszNamePrefix != nullptr ? a_pszNamePrefix : "");
    std::string_view rest = TrimView(a_pszText);
    int n = 0;
    while (!rest.empty()) {
        size_t cut = rest.find(a_chSeparator);
        std::string_view piece = TrimView(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (piece.empty())
            continue;
        // Appended, not set: the generated names are distinct.
        std::string name = prefix + std::to_string(n++);
        m_items.push_back(std::make_unique<UHashTableItem>(name.c_str(), std::string(piece).c_str()));
    }
    return n;
}

int UHashTable::fromString(const char* a_pszText)
{
    return initFromValNameString(a_pszText, "\n", "=");
}

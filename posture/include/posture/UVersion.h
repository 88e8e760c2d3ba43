// q7::Version: a dotted decimal version ("7245.2023.1006.1") as its list of 16-bit elements,
// validated against the element count its caller expects. Versions compare element by element
// from the first, the first difference deciding (a shorter list that is a prefix comes first).
#pragma once

#include <base/CString.h>

#include <compare>
#include <cstdint>
#include <vector>

namespace q7 {

class Version {
public:
    Version() = default;

    // True when a_strText is a valid version of exactly a_nCount elements. An exception while
    // parsing is logged at level 1 ("EXCEPTION") and gives false. Never throws.
    static bool isValid(const CString& a_strText, unsigned long long a_nCount);
    // The version; throws UException (code -1, "EXCEPTION - input data is not valid, <text>,
    // <reason>") when the text is not valid.
    static Version parse(const CString& a_strText, unsigned long long a_nCount);
    // The elements in decimal joined by a_chSeparator; empty for a version without elements.
    CString toString(char a_chSeparator) const;

    // The common rule: false with the reason in a_strError, or true with a_version replaced.
    static bool parseInternal(const CString& a_strText, Version& a_version, CString& a_strError,
                              unsigned long long a_nCount);

    const std::vector<uint16_t>& elements() const { return m_elements; }
    friend bool operator==(const Version&, const Version&) = default;
    friend std::strong_ordering operator<=>(const Version& a_l, const Version& a_r)
    {
        return a_l.m_elements <=> a_r.m_elements;
    }

private:
    std::vector<uint16_t> m_elements;
};

} // namespace q7

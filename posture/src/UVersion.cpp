#include <posture/UVersion.h>

#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

#include <exception>

namespace q7 {

namespace {
constexpr int kMaxLength = 23;
}

bool Version::parseInternal(const CString& a_strText, Version& a_version, CString& a_strError,
                            unsigned long long a_nCount)
{
    if (a_nCount == 0) {
        a_strError = "0 length strings are not allowed";
        return false;
    }
    if (a_strText.GetLength() > kMaxLength) {
        a_strError = "input value is too long";
        return false;
    }
    if (!checkCharacterSet(a_strText, "[0-9,.]", kMaxLength)) {
        a_strError = "invalid characters";
        return false;
    }
    CString text(a_strText);
    text.Replace(',', '.');
    UHashTable pieces;
    pieces.initFromString(text, '.', "");
    if (static_cast<unsigned long long>(pieces.getCount()) != a_nCount) {
        a_strError = "wrong number of elements";
        return false;
    }
    std::vector<uint16_t> values;
    for (int i = 0; i < pieces.getCount(); ++i) {
        bool ok = false;
        const unsigned short v = toUINT16(pieces.getValByIndex(i), 0, &ok);
        if (!ok) {
            a_strError = sfmt("element #%1 is invalid", i).str();
            return false;
        }
        values.push_back(v);
    }
    a_version.m_elements = std::move(values);
    return true;
}

bool Version::isValid(const CString& a_strText, unsigned long long a_nCount)
{
    try {
        Version scratch;
        CString error;
        return parseInternal(a_strText, scratch, error, a_nCount);
    } catch (const UException&) {
        ULOG_ERROR("EXCEPTION");
    } catch (const std::exception& e) {
        ULOG_ERROR("EXCEPTION", e.what());
    }
    return false;
}

Version Version::parse(const CString& a_strText, unsigned long long a_nCount)
{
    Version v;
    CString error;
    if (!parseInternal(a_strText, v, error, a_nCount))
        UTHROW(-1, "EXCEPTION - %s, %s, %s", "input data is not valid", a_strText.c_str(), error.c_str());
    return v;
}

CString Version::toString(char a_chSeparator) const
{
    CString out;
    for (size_t i = 0; i < m_elements.size(); ++i) {
        if (i != 0)
            out += a_chSeparator;
        out += CString(CString::FORMAT, "%u", static_cast<unsigned>(m_elements[i]));
    }
    return out;
}

} // namespace q7

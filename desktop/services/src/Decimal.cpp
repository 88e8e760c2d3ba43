#include <services/Decimal.h>

#include <charconv>

bool ReadDecimal(std::string_view a_text, long long a_min, long long a_max, long long& a_value, size_t* a_pUsed)
{
    long long v = 0;
    const char* const end = a_text.data() + a_text.size();
    const auto [stop, ec] = std::from_chars(a_text.data(), end, v, 10);
    if (ec != std::errc() || v < a_min || v > a_max)
        return false;
    if (a_pUsed)
        *a_pUsed = static_cast<size_t>(stop - a_text.data());
    else if (stop != end)
        return false;
    a_value = v;
    return true;
}

// Decimal numbers in what other programs write (the daemon's replies and pid file, the soft-token
// companion's answers): an optional minus and digits, nothing else, within the caller's range.
#pragma once

#include <cstddef>
#include <string_view>

// The number at the start of a_text; → false when there is none or it lies outside
// [a_min, a_max] (a_value untouched then). a_pUsed, when given, gets the characters read;
// without it the whole text must be the number.
bool ReadDecimal(std::string_view a_text, long long a_min, long long a_max, long long& a_value,
                 size_t* a_pUsed = nullptr);

// Small helpers shared by the benchmarks.
#pragma once

#include <string>

// Bytes from hexadecimal text; blanks between the digits are ignored ("ff 03 c0 21").
inline std::string Bin(const char* a_psz)
{
    std::string out, s;
    for (const char* p = a_psz; *p; ++p)
        if (*p != ' ')
            s += *p;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

#include "dns_syntax.h"

#include <arpa/inet.h>

namespace scagent {

bool IsAddress(const std::string& a_text)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, a_text.c_str(), buf) == 1 || inet_pton(AF_INET6, a_text.c_str(), buf) == 1;
}

bool IsDomainName(const std::string& a_text)
{
    if (a_text.empty() || a_text.size() > 253 || a_text.front() == '.' || a_text.front() == '-')
        return false;
    for (char c : a_text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return a_text.find("..") == std::string::npos;
}

} // namespace scagent

#include <base/HomeFolder.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace q7::system {

bool PasswordEntry(uid_t a_uid, std::string* a_pName, std::string* a_pHome)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(a_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    if (a_pName != nullptr)
        *a_pName = found->pw_name != nullptr ? found->pw_name : "";
    if (a_pHome != nullptr)
        *a_pHome = found->pw_dir != nullptr ? found->pw_dir : "";
    return true;
}

std::string HomeFolder(const char* a_pszHome, uid_t a_uid)
{
    if (a_pszHome != nullptr && *a_pszHome != '\0')
        return a_pszHome;
    std::string home;
    PasswordEntry(a_uid, nullptr, &home);
    return home;
}

std::string HomeFolder()
{
    return HomeFolder(std::getenv("HOME"), ::getuid());
}

} // namespace q7::system

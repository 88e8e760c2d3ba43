#include <daemon/proxy/UserCACertificates.h>

#include <base/UserFile.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool IsHashedName(const char* a_pszName)
{
    for (int i = 0; i < 8; ++i)
        if (a_pszName[i] == '\0' || !std::strchr("0123456789abcdef", a_pszName[i]))
            return false;
    if (a_pszName[8] != '.' || a_pszName[9] == '\0')
        return false;
    for (const char* p = a_pszName + 9; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// One file into a_text within what is left of the budget.
int AppendFile(const std::string& a_path, std::string& a_text)
{
    if (a_text.size() >= kMaxUserCABytes)
        return EFBIG;
    std::string one;
    // A link is followed: with the user's rights it leads only where the user may go, and
    // `openssl rehash` makes the hashed names links.
    const int err = ReadUserFile(a_path.c_str(), kMaxUserCABytes - a_text.size(), one, true);
    if (err == 0) {
        a_text += one;
        a_text += '\n';
    }
    return err;
}

// The hashed entries' names of the folder, listed with the user's rights.
int ListHashedNames(const char* a_pszDir, std::vector<std::string>& a_names)
{
    int fd = -1;
    {
        CUserFileAccess access;
        if (!access.IsHeld())
            return EPERM;
        fd = ::open(a_pszDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0)
        return errno;
    DIR* pDir = ::fdopendir(fd);
    if (pDir == nullptr) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (IsHashedName(pEntry->d_name))
            a_names.emplace_back(pEntry->d_name);
        if (a_names.size() >= kMaxUserCAEntries)
            break;
    }
    ::closedir(pDir);
    std::sort(a_names.begin(), a_names.end());
    return 0;
}

} // namespace

int ReadUserCACertificates(const CString& a_strFile, const CString& a_strDir, std::string& a_text, CString& a_strWhere)
{
    a_text.clear();
    int result = 0;
    // The first failure is the answer; what else can be read still counts.
    auto note = [&](int a_nErr, const char* a_pszWhere) {
        if (a_nErr != 0 && result == 0) {
            result = a_nErr;
            a_strWhere = a_pszWhere;
        }
        return a_nErr;
    };
    if (!a_strFile.IsEmpty())
        note(AppendFile(a_strFile.toStdString(), a_text), a_strFile);
    if (a_strDir.IsEmpty())
        return result;
    std::vector<std::string> names;
    if (note(ListHashedNames(a_strDir, names), a_strDir) != 0)
        return result;
    for (const std::string& name : names) {
        const std::string path = a_strDir.toStdString() + "/" + name;
        if (note(AppendFile(path, a_text), path.c_str()) == EFBIG)
            break;
    }
    return result;
}

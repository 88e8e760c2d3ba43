#include <posture/DynamicLib.h>

#include <base/UException.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

const char kLoadFailed[] = "Failed to load library (file, error description)";

bool RootOnly(const struct stat& a_st)
{
    return a_st.st_uid == 0 && (a_st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The resolved path when it and every folder above it pass RootOnly; "" with a_reason otherwise.
std::string RootOwnedPath(const char* a_pszPath, const char*& a_reason)
{
    char resolved[PATH_MAX];
    if (::realpath(a_pszPath, resolved) == nullptr) {
        a_reason = "no such file";
        return std::string();
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || !RootOnly(st)) {
        a_reason = "not a regular file owned and writable by root alone";
        return std::string();
    }
    std::string folder = resolved;
    while (folder.size() > 1) {
        folder.resize(folder.find_last_of('/') == 0 ? 1 : folder.find_last_of('/'));
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !RootOnly(st)) {
            a_reason = "in a folder not owned and writable by root alone";
            return std::string();
        }
    }
    return resolved;
}

} // namespace

DynamicLib::DynamicLib(const char* a_pszPath, bool a_bRootOnly)
{
    const char* pszPath = a_pszPath != nullptr ? a_pszPath : "";
    std::string path = pszPath;
    if (a_bRootOnly) {
        const char* reason = "";
        path = RootOwnedPath(pszPath, reason);
        if (path.empty())
            UTHROW(-1, "EXCEPTION - %s, %s, %s", kLoadFailed, pszPath, reason);
    }
    m_pHandle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (m_pHandle == nullptr) {
        const char* error = ::dlerror();
        UTHROW(-1, "EXCEPTION - %s, %s, %s", kLoadFailed, pszPath, error != nullptr ? error : "");
    }
}

DynamicLib::~DynamicLib()
{
    if (m_pHandle != nullptr)
        ::dlclose(m_pHandle);
}

void* DynamicLib::Get(const char* a_szName)
{
    if (a_szName == nullptr)
        UTHROW(-1, "EXCEPTION - %s", "Invalid argument value a_szName");
    ::dlerror();
    void* p = ::dlsym(m_pHandle, a_szName);
    if (p == nullptr) {
        const char* error = ::dlerror();
        UTHROW(-1, "EXCEPTION - %s, %s, %s", "Failed to get library symbol (symbol name, error description)", a_szName,
               error != nullptr ? error : "");
    }
    return p;
}

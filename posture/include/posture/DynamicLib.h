// DynamicLib: a shared library loaded with lazy binding, unloaded with the object.
// Loading or a symbol lookup that fails throws UException (logged as it is built).
#pragma once

class DynamicLib {
public:
    // Throws "EXCEPTION - Failed to load library (file, error description), PATH, REASON" with the
    // loader's text as the reason. With a_bRootOnly (for a privileged process) the file, links
    // resolved, and every folder above it must be owned by root and writable by no one else, so
    // that nobody but root can have put or changed it there; else it is refused the same way.
    explicit DynamicLib(const char* a_pszPath, bool a_bRootOnly = false);
    ~DynamicLib();
    DynamicLib(const DynamicLib&) = delete;
    DynamicLib& operator=(const DynamicLib&) = delete;

    // Throws "EXCEPTION - Invalid argument value a_szName" for null, and "EXCEPTION - Failed to get
    // library symbol (symbol name, error description), NAME, LOADER TEXT" for a missing symbol.
    void* Get(const char* a_szName);

private:
    void* m_pHandle = nullptr;
};

// InspectorManagerBase: the older inspector libraries ("<folder><base name>.dylib", loaded into
// the plug-in's process) by inspector id: loading, the version, opening (initInspector) and
// unloading. Main thread only; owned by the inspector controller. Result codes: 0, 8 (not
// loadable), 9 (an entry point missing), 10 (initInspector failed), 12 (unknown id / not
// loaded), 13 (missing, or a named pipe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {

// Both callbacks get the instance handle and a text; they return 0.
typedef int (*manager_callback_t)(void* a_handle, const char* a_text);

struct manager_functions {
    manager_callback_t getURL;
    manager_callback_t sendResults;
};

// Handed to every library's initInspector.
struct manager_func_list {
    uint32_t size; // 24
    uint32_t padding;
    manager_callback_t getURL;
    manager_callback_t sendResults;
};

// Passed by address to every call of an instance: the library's instance (set by create) and the
// owning controller (set before execute).
struct _instance_handle {
    void* reserved;
    void* instance;
    void* owner;
};

// The library's function list, read as pointer slots: 2 create, 3 destroy, 4 execute.
struct _inspector_func_list {
    void* slot0;
    void* slot1;
    int (*create)(_instance_handle* a_handle);
    void (*destroy)(_instance_handle* a_handle);
    int (*execute)(_instance_handle* a_handle, const char* a_request, void* a_zero);
};

typedef uint32_t (*initInspector_t)(manager_func_list* a_functions, _inspector_func_list** a_list);
typedef const char* (*getVersion_t)();
}

static_assert(sizeof(manager_func_list) == 24 && offsetof(manager_func_list, getURL) == 8 &&
              offsetof(manager_func_list, sendResults) == 16);
static_assert(offsetof(_inspector_func_list, create) == 16 && offsetof(_inspector_func_list, destroy) == 24 &&
              offsetof(_inspector_func_list, execute) == 32);
static_assert(sizeof(_instance_handle) == 3 * sizeof(void*));

namespace lumo {

enum : int {
    INSPECTOR_OK = 0,
    INSPECTOR_NOT_LOADABLE = 8,
    INSPECTOR_NO_ENTRY = 9,
    INSPECTOR_INIT_FAILED = 10,
    INSPECTOR_UNKNOWN_ID = 12,
    INSPECTOR_NO_FILE = 13,
    INSPECTOR_NO_MANAGER = -1, // the plain-function interface before initInspectorManager
};

struct InspectorItem {
    std::string id;
    void* library = nullptr;
    initInspector_t initInspector = nullptr;
    getVersion_t getVersion = nullptr;
};

// The inspector ids and their library base names, in search order.
struct InspectorsMapEntry {
    const char* id;
    const char* baseName;
};
extern const InspectorsMapEntry InspectorsMap[5];

class InspectorManagerBase {
public:
    // a_folder ends in "/".
    InspectorManagerBase(const std::string& a_folder, const manager_functions& a_functions);
    virtual ~InspectorManagerBase();
    InspectorManagerBase(const InspectorManagerBase&) = delete;
    InspectorManagerBase& operator=(const InspectorManagerBase&) = delete;

    virtual int LoadInspector(const std::string& a_id);
    virtual int SearchHandleById(const std::string& a_id, size_t& a_index);
    virtual int GetInspectorVersion(const std::string& a_id, std::string& a_version);
    virtual int OpenInspector(const std::string& a_id, _inspector_func_list** a_list);
    virtual int CloseInspector(const std::string& a_id);

    // The kernel's release name (uname); tests replace it. A release beginning with "8." loads
    // the library through a fresh link beside it.
    void setReleaseSource(std::function<std::optional<std::string>()> a_source) { m_release = std::move(a_source); }
    const std::vector<InspectorItem>& items() const { return m_items; }
    const manager_func_list& functionList() const { return m_functions; }

private:
    int FindOrLoad(const std::string& a_id, size_t& a_index);

    manager_func_list m_functions;
    std::string m_folder;
    std::vector<InspectorItem> m_items;
    std::function<std::optional<std::string>()> m_release;
};

// The plain-function interface over one process-wide manager (the controller owns a manager of
// its own and uses none of these): init makes it (replacing an earlier one), the next three
// forward to it, closeInspectorManager unloads and forgets it. Main thread only.
int initInspectorManager(const std::string& a_folder, const manager_functions& a_functions);
int openInspector(const std::string& a_id, _inspector_func_list** a_list);
int GetInspectorVersion(const std::string& a_id, std::string& a_version);
int closeInspector(const std::string& a_id);
int closeInspectorManager();

// The program that relabels the opswat library for SELinux; run without a shell, outcome ignored.
inline constexpr char kChconPath[] = "/usr/bin/chcon";

} // namespace lumo

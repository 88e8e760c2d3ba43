#include <plugin/InspectorManagerBase.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

extern char** environ;

namespace lumo {

const InspectorsMapEntry InspectorsMap[5] = {
    {"opswat_inspector", "libOpswat"},
    {"process_checker_inspector", "libProcessChecker"},
    {"file_checker_inspector", "libFileChecker"},
    {"oesis_v3_inspector", "OesisInspector"},
    {"oesis_v4_inspector", "OesisInspector4"},
};

namespace {

std::optional<std::string> KernelRelease()
{
    struct utsname u {};
    if (::uname(&u) != 0)
        return std::nullopt;
    return std::string(u.release);
}

// The relabelling of the opswat library: an argument vector, waited for by its own pid.
void RelabelLibrary(const std::string& a_path)
{
    std::string prog = kChconPath, type = "-t", label = "textrel_shlib_t", path = a_path;
    char* argv[] = {prog.data(), type.data(), label.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ) == 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::posix_spawn_file_actions_destroy(&actions);
}

} // namespace

InspectorManagerBase::InspectorManagerBase(const std::string& a_folder, const manager_functions& a_functions)
    : m_functions{sizeof(manager_func_list), 0, a_functions.getURL, a_functions.sendResults}, m_folder(a_folder),
      m_release(KernelRelease)
{
}

InspectorManagerBase::~InspectorManagerBase()
{
    for (InspectorItem& item : m_items)
        if (item.library)
            ::dlclose(item.library);
}

int InspectorManagerBase::LoadInspector(const std::string& a_id)
{
    const char* base = nullptr;
    for (const InspectorsMapEntry& e : InspectorsMap)
        if (a_id == e.id) {
            base = e.baseName;
            break;
        }
    if (base == nullptr)
        return INSPECTOR_UNKNOWN_ID;
    const std::string path = m_folder + base + ".dylib";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISFIFO(st.st_mode))
        return INSPECTOR_NO_FILE;
    if (a_id == "opswat_inspector")
        RelabelLibrary(path);
    std::string loadPath = path;
    std::string link;
    const std::optional<std::string> release = m_release ? m_release() : std::nullopt;
    if (release && release->rfind("8.", 0) == 0) {
        std::string candidate = path + "XXXXXX";
        // A unique name from the template, then the link; a name taken meanwhile fails the link.
        int fd = ::mkstemp(candidate.data());
        if (fd >= 0) {
            ::close(fd);
            ::unlink(candidate.c_str());
            if (::symlink(path.c_str(), candidate.c_str()) == 0) {
                link = candidate;
                loadPath = link;
            }
        }
    }
    void* library = ::dlopen(loadPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!link.empty())
        ::unlink(link.c_str());
    if (library == nullptr)
        return INSPECTOR_NOT_LOADABLE;
    auto init = reinterpret_cast<initInspector_t>(::dlsym(library, "initInspector"));
    auto version = reinterpret_cast<getVersion_t>(::dlsym(library, "getVersion"));
    if (init == nullptr || version == nullptr) {
        ::dlclose(library);
        return INSPECTOR_NO_ENTRY;
    }
    m_items.push_back(InspectorItem{a_id, library, init, version});
    return INSPECTOR_OK;
}

int InspectorManagerBase::SearchHandleById(const std::string& a_id, size_t& a_index)
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].id == a_id) {
            a_index = i;
            return INSPECTOR_OK;
        }
    return INSPECTOR_UNKNOWN_ID;
}

int InspectorManagerBase::FindOrLoad(const std::string& a_id, size_t& a_index)
{
    if (SearchHandleById(a_id, a_index) == INSPECTOR_OK)
        return INSPECTOR_OK;
    const int loaded = LoadInspector(a_id);
    if (SearchHandleById(a_id, a_index) == INSPECTOR_OK)
        return INSPECTOR_OK;
    return loaded;
}

int InspectorManagerBase::GetInspectorVersion(const std::string& a_id, std::string& a_version)
{
    size_t index = 0;
    const int rc = FindOrLoad(a_id, index);
    if (rc != INSPECTOR_OK)
        return rc;
    const char* text = m_items[index].getVersion();
    a_version = text ? text : "";
    return INSPECTOR_OK;
}

int InspectorManagerBase::OpenInspector(const std::string& a_id, _inspector_func_list** a_list)
{
    size_t index = 0;
    const int rc = FindOrLoad(a_id, index);
    if (rc != INSPECTOR_OK)
        return rc;
    return m_items[index].initInspector(&m_functions, a_list) != 0 ? INSPECTOR_INIT_FAILED : INSPECTOR_OK;
}

int InspectorManagerBase::CloseInspector(const std::string& a_id)
{
    size_t index = 0;
    if (SearchHandleById(a_id, index) == INSPECTOR_OK) {
        ::dlclose(m_items[index].library);
        m_items.erase(m_items.begin() + static_cast<long>(index));
    }
    return INSPECTOR_OK;
}

namespace {

// The process-wide manager of the plain-function interface.
std::unique_ptr<InspectorManagerBase>& ProcessManager()
{
    static std::unique_ptr<InspectorManagerBase> g_manager;
    return g_manager;
}

} // namespace

int initInspectorManager(const std::string& a_folder, const manager_functions& a_functions)
{
    ProcessManager() = std::make_unique<InspectorManagerBase>(a_folder, a_functions);
    return INSPECTOR_OK;
}

int openInspector(const std::string& a_id, _inspector_func_list** a_list)
{
    return ProcessManager() ? ProcessManager()->OpenInspector(a_id, a_list) : INSPECTOR_NO_MANAGER;
}

int GetInspectorVersion(const std::string& a_id, std::string& a_version)
{
    return ProcessManager() ? ProcessManager()->GetInspectorVersion(a_id, a_version) : INSPECTOR_NO_MANAGER;
}

int closeInspector(const std::string& a_id)
{
    return ProcessManager() ? ProcessManager()->CloseInspector(a_id) : INSPECTOR_NO_MANAGER;
}

int closeInspectorManager()
{
    ProcessManager().reset();
    return INSPECTOR_OK;
}

} // namespace lumo

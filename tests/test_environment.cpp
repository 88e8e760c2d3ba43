// Linked into every test program: a private XDG_RUNTIME_DIR for the process when it has none, so
// that Qt does not fall back to (and leave) "/tmp/runtime-<user>"; removed when the test ends.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct PrivateRuntimeDir {
    std::string path;
    pid_t owner = ::getpid();

    PrivateRuntimeDir()
    {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
            return;
        std::string tmpl = (std::filesystem::temp_directory_path() / "test-runtime-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            return;
        path = tmpl;
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~PrivateRuntimeDir()
    {
        // A forked child that exits normally runs this too: only the creator removes it.
        if (path.empty() || ::getpid() != owner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const PrivateRuntimeDir g_runtimeDir;

}  // namespace

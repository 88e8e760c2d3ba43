// Linked into every test program: a private XDG_RUNTIME_DIR for the process when it has none, so
// that Qt does not fall back to (and leave) "/tmp/runtime-<user>"; removed when the test ends.
// The removal goes through a descriptor of the temporary folder taken at the start, so that it
// still finds the folder when the test has mounted something over /tmp since.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes a_name below a_parent (a descriptor), its contents first; links are not followed.
void removeAt(int a_parent, const char* a_name)
{
    const int fd = ::openat(a_parent, a_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    removeAt(fd, name.c_str());
            }
            ::closedir(dir); // closes fd
        } else {
            ::close(fd);
        }
        ::unlinkat(a_parent, a_name, AT_REMOVEDIR);
    } else {
        ::unlinkat(a_parent, a_name, 0);
    }
}

struct PrivateRuntimeDir {
    int parent = -1;
    std::string name;
    pid_t owner = ::getpid();

    PrivateRuntimeDir()
    {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
            return;
        const std::filesystem::path tmp = std::filesystem::temp_directory_path();
        std::string tmpl = (tmp / "test-runtime-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            return;
        parent = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
            ::rmdir(tmpl.c_str());
            return;
        }
        name = std::filesystem::path(tmpl).filename().string();
        ::setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
    }
    ~PrivateRuntimeDir()
    {
        // A forked child that exits normally runs this too: only the creator removes it.
        if (parent < 0 || ::getpid() != owner)
            return;
        removeAt(parent, name.c_str());
        ::close(parent);
    }
};

const PrivateRuntimeDir g_runtimeDir;

} // namespace

// What the leak sanitizer would report inside Qt and the libraries it loads, linked into every
// test that runs Qt: font configuration caches and the D-Bus connection of the platform theme
// live until exit, as do the web engine's caches, the offscreen platform's screen and the fonts it
// loads. Read by the asan build; unused otherwise. The tsan build's are in tools/tsan.supp.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libQt5WebKit.so\n"
           "leak:libqoffscreen.so\n"
           "leak:QFontDatabase::load\n";
}

#if defined(__SANITIZE_ADDRESS__)
namespace {

// A network access manager's end (or its thread's) waits only for the thread's Qt part; OpenSSL
// frees the thread's own state (its random generators, its error queue) when the thread itself
// exits. A process that ends meanwhile leaves those behind for the leak check, which runs after
// every exit handler registered later than the sanitizer's own, as this one is. The threads that
// run TLS: the managers' own and the plain QThreads that host a manager.
bool NetworkThreadLeft()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // The name as the kernel keeps it: cut at 15 bytes.
        if (std::getline(comm, name) && (name == "QNetworkAccessM" || name == "QThread"))
            found = true;
    }
    ::closedir(tasks);
    return found;
}

void WaitForEndingNetworkThreads()
{
    // A thread still running at exit (a manager or its host kept alive) stays: give up after 2 s.
    for (int i = 0; i < 200 && NetworkThreadLeft(); ++i)
        ::usleep(10 * 1000);
}

const int g_waitAtExit = std::atexit(WaitForEndingNetworkThreads);

} // namespace
#endif

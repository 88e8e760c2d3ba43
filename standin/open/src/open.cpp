// open FILE...
//
// The system's "open" as Endscope uses it: hands each file to the desktop's handler of its type
// (xdg-open, at its absolute path, with an argument vector) and returns at once. Exit status 0
// when every handler started, 1 otherwise.
#include <spawn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {
const char kXdgOpen[] = "/usr/bin/xdg-open";
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: open FILE...\n");
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string file = argv[i];
        char* args[] = {const_cast<char*>("xdg-open"), file.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, kXdgOpen, nullptr, nullptr, args, environ) != 0) {
            std::fprintf(stderr, "open: cannot start %s: %s\n", kXdgOpen, std::strerror(errno));
            status = 1;
        }
    }
    return status;
}

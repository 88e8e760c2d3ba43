// A client of vettor for the caller-check tests: it starts vettor with pipes, writes one request
// and prints what came back, so that vettor's parent is this (signed or unsigned) program.
//
//   vettor_test_client VETTOR HEXREQUEST [ARG...]   prints "reply=<hex>" and "exit=<status>"
//   vettor_test_client --orphan VETTOR [ARG...]     exits at once; its child becomes vettor once
//                                                   it has been orphaned
//   vettor_test_client --wait-for FILE VETTOR ...    as the first form, once FILE exists
// Like a signed caller it makes itself non-dumpable first, unless the first argument is
// --dumpable; --changed-code first writes one of its own code pages (a private copy, as a
// tracer's write would make) and --anonymous-code maps executable memory of no file.
// The arguments after the request go to vettor (default: run, a URL, a session id).
#include "VettorProcess.h"

#include <sys/mman.h>
#include <sys/prctl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Writes the first byte of the page that holds main back in place: the page becomes the
// process's own copy.
bool ChangeCode()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* at =
        reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(&ChangeCode) & ~static_cast<uintptr_t>(page - 1));
    if (::mprotect(at, static_cast<size_t>(page), PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        return false;
    *static_cast<volatile unsigned char*>(at) = *at;
    return ::mprotect(at, static_cast<size_t>(page), PROT_READ | PROT_EXEC) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--dumpable") == 0) {
        ++argv;
        --argc;
    } else {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--changed-code") == 0) {
        if (!ChangeCode())
            return 3;
        ++argv;
        --argc;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--anonymous-code") == 0) {
        if (::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
            return 3;
        ++argv;
        --argc;
    }
    ::signal(SIGPIPE, SIG_IGN); // a refused caller finds the pipe closed
    if (argc >= 3 && std::strcmp(argv[1], "--orphan") == 0) {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            while (::getppid() == parent)
                ::usleep(1000);
            std::vector<char*> args(argv + 2, argv + argc);
            args.push_back(nullptr);
            ::execve(argv[2], args.data(), environ);
            ::_exit(127);
        }
        return pid > 0 ? 0 : 1;
    }
    if (argc >= 5 && std::strcmp(argv[1], "--wait-for") == 0) {
        while (::access(argv[2], F_OK) != 0)
            ::usleep(2000);
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VETTOR HEXREQUEST [ARG...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> args = {argv[1]};
    for (int i = 3; i < argc; ++i)
        args.push_back(argv[i]);
    if (args.size() == 1)
        args.insert(args.end(), {"run", "https://192.0.2.1", "5e55c0de5e55c0de5e55c0de5e55c0de"});
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    posturetest::Child child(args, env);
    child.write(posturetest::Unhex(argv[2]));
    const std::string reply = child.readAll();
    const int status = child.wait();
    std::printf("reply=%s\nexit=%d\n", posturetest::Hex(reply).c_str(), status);
    return 0;
}

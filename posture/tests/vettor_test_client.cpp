// A client of vettor for the caller-check tests: it starts vettor with pipes, writes one request
// and prints what came back, so that vettor's parent is this (signed or unsigned) program.
//
//   vettor_test_client VETTOR HEXREQUEST [ARG...]   prints "reply=<hex>" and "exit=<status>"
//   vettor_test_client --orphan VETTOR [ARG...]     exits at once; its child becomes vettor once
//                                                   it has been orphaned
//   vettor_test_client --wait-for FILE VETTOR ...    as the first form, once FILE exists
// Like a signed caller it makes itself non-dumpable first, unless the first argument is
// --dumpable (then it makes itself dumpable); --changed-code first writes one of its own code pages (a private copy, as a
// tracer's write would make), --anonymous-code maps executable memory of no file and
// --load LIB loads a library (a plug-in). The arguments after the request go to vettor
// (default: run, a URL, a session id).
//
// What a caller's own channel may look like: --file-input (the request in a regular file),
// --socket-output (the reply on a socket), --late-holder FILE (once FILE exists, a child of
// this process holds the pipes too; then the request is written).
//
// As a user's program around a signed client SIGNED (the next arguments are SIGNED's):
//   --exec-after-fork VETTOR HEXREQUEST GO SIGNED ...  forks a holder of vettor's pipes and a
//       child that exec's VETTOR under this process once it runs SIGNED, non-dumpable; the
//       holder prints "stolen=<hex>" and then makes GO; this process exec's SIGNED.
//   --hidden-holder VETTOR HEXREQUEST GO SIGNED ...  the same, with the other ends as SIGNED's
//       standard input and output and the holder's copies in flight on a socket while vettor runs.
//   --trace-detach SIGNED ...  starts SIGNED traced and detaches at its exec.
#include "VettorProcess.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::vector<std::string> kDefaultRun = {"run", "https://192.0.2.1", "5e55c0de5e55c0de5e55c0de5e55c0de"};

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

std::vector<char*> Argv(std::vector<std::string>& a_args)
{
    std::vector<char*> argv;
    for (std::string& a : a_args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

std::string ReadToEnd(int a_fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        struct pollfd p = {a_fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = ::read(a_fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool WriteAll(int a_fd, const std::string& a_bytes)
{
    size_t done = 0;
    while (done < a_bytes.size()) {
        const ssize_t n = ::write(a_fd, a_bytes.data() + done, a_bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void WaitFor(const char* a_pszFile)
{
    while (::access(a_pszFile, F_OK) != 0)
        ::usleep(2000);
}

// The user's program of the exec-after-fork attack; never returns.
int ExecAfterFork(int argc, char** argv)
{
    // argv: --exec-after-fork VETTOR HEXREQUEST GO SIGNED ...
    int in[2], out[2];
    if (argc < 6 || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return 2;
    const std::string request = posturetest::Unhex(argv[3]);
    const pid_t self = ::getpid();
    if (::fork() == 0) {
        ::close(in[0]);
        ::close(out[1]);
        WriteAll(in[1], request);
        const std::string reply = ReadToEnd(out[0]);
        std::printf("stolen=%s\n", posturetest::Hex(reply).c_str());
        std::fflush(stdout);
        std::ofstream(argv[4]) << "";
        ::_exit(0);
    }
    if (::fork() == 0) {
        // Once the parent runs the signed client, out of its user's reach.
        const std::string parentEnviron = "/proc/" + std::to_string(self) + "/environ";
        struct stat st {};
        for (int i = 0; i < 10000 && (::stat(parentEnviron.c_str(), &st) != 0 || st.st_uid != 0); ++i)
            ::usleep(1000);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::vector<std::string> args = {argv[2]};
        args.insert(args.end(), kDefaultRun.begin(), kDefaultRun.end());
        ::execve(argv[2], Argv(args).data(), environ);
        ::_exit(127);
    }
    ::execve(argv[5], argv + 5, environ);
    return 127;
}

// The user's program of the hidden-holder attack; never returns. The signed client gets the
// pipes' other ends as its standard input and output, and the holder's copies wait in flight on
// a socket while vettor looks.
int HiddenHolder(int argc, char** argv)
{
    // argv: --hidden-holder VETTOR HEXREQUEST GO SIGNED ...
    int in[2], out[2], sock[2];
    if (argc < 6 || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sock) != 0)
        return 2;
    const std::string request = posturetest::Unhex(argv[3]);
    const pid_t vettor = ::fork();
    if (vettor == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::vector<std::string> args = {argv[2]};
        args.insert(args.end(), kDefaultRun.begin(), kDefaultRun.end());
        // Once the parent runs the signed client.
        const std::string parentEnviron = "/proc/" + std::to_string(::getppid()) + "/environ";
        struct stat st {};
        for (int i = 0; i < 10000 && (::stat(parentEnviron.c_str(), &st) != 0 || st.st_uid != 0); ++i)
            ::usleep(1000);
        ::execve(argv[2], Argv(args).data(), environ);
        ::_exit(127);
    }
    if (::fork() == 0) {
        WriteAll(in[1], request);
        // The ends go into flight, then come back once vettor has ended.
        char byte = 0;
        struct iovec iov = {&byte, 1};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &out[0], sizeof(int));
        if (::sendmsg(sock[0], &msg, 0) != 1)
            ::_exit(3);
        for (int fd : {in[0], in[1], out[0], out[1], sock[0]})
            ::close(fd);
        const std::string stat = "/proc/" + std::to_string(vettor) + "/stat";
        for (int i = 0; i < 20000; ++i) {
            std::ifstream s(stat);
            std::string pid, comm, state;
            if (!(s >> pid >> comm >> state) || state == "Z")
                break;
            ::usleep(1000);
        }
        if (::recvmsg(sock[1], &msg, 0) != 1)
            ::_exit(3);
        int reply = -1;
        std::memcpy(&reply, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof(int));
        struct pollfd p = {reply, POLLIN, 0};
        std::string stolen;
        char buf[4096];
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(reply, buf, sizeof(buf));
            if (n <= 0)
                break;
            stolen.append(buf, static_cast<size_t>(n));
        }
        std::printf("stolen=%s\n", posturetest::Hex(stolen).c_str());
        std::fflush(stdout);
        std::ofstream(argv[4]) << "";
        ::_exit(0);
    }
    ::dup2(out[0], 0);
    ::dup2(in[1], 1);
    ::execve(argv[5], argv + 5, environ);
    return 127;
}

// Starts argv[2...] traced by this process and lets it go at its exec; → its exit status.
int TraceDetach(char** argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::execve(argv[2], argv + 2, environ);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return 3;
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    if (::waitpid(pid, &status, 0) != pid)
        return 3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

} // namespace

int main(int argc, char** argv)
{
    // As the signed callers do: one group id, nothing kept from whoever started it.
    if (::getegid() != ::getgid() && ::setresgid(::getegid(), ::getegid(), ::getegid()) != 0)
        return 3;
    ::close_range(3, ~0U, 0);
    if (argc >= 6 && std::strcmp(argv[1], "--exec-after-fork") == 0)
        return ExecAfterFork(argc, argv);
    if (argc >= 6 && std::strcmp(argv[1], "--hidden-holder") == 0)
        return HiddenHolder(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--trace-detach") == 0)
        return TraceDetach(argv);
    if (argc >= 2 && std::strcmp(argv[1], "--dumpable") == 0) {
        // As a set-gid program it starts non-dumpable: a careless caller undoes that.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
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
    if (argc >= 3 && std::strcmp(argv[1], "--load") == 0) {
        if (::dlopen(argv[2], RTLD_NOW) == nullptr)
            return 3;
        argv += 2;
        argc -= 2;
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
        WaitFor(argv[2]);
        argv += 2;
        argc -= 2;
    }
    enum class Channel { Pipes, FileInput, SocketOutput, LateHolder } channel = Channel::Pipes;
    const char* lateGo = nullptr;
    if (argc >= 2 && std::strcmp(argv[1], "--file-input") == 0)
        channel = Channel::FileInput;
    else if (argc >= 2 && std::strcmp(argv[1], "--socket-output") == 0)
        channel = Channel::SocketOutput;
    else if (argc >= 3 && std::strcmp(argv[1], "--late-holder") == 0) {
        channel = Channel::LateHolder;
        lateGo = argv[2];
        ++argv;
        --argc;
    }
    if (channel != Channel::Pipes) {
        ++argv;
        --argc;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VETTOR HEXREQUEST [ARG...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> args = {argv[1]};
    for (int i = 3; i < argc; ++i)
        args.push_back(argv[i]);
    if (args.size() == 1)
        args.insert(args.end(), kDefaultRun.begin(), kDefaultRun.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    const std::string request = posturetest::Unhex(argv[2]);
    int input = -1, output = -1, socketEnd = -1;
    if (channel == Channel::FileInput) {
        input = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (input < 0 || !WriteAll(input, request) || ::lseek(input, 0, SEEK_SET) != 0)
            return 3;
    } else if (channel == Channel::SocketOutput) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return 3;
        socketEnd = sv[0];
        output = sv[1];
    }
    posturetest::Child child(args, env, input, false, output);
    if (input >= 0)
        ::close(input);
    if (output >= 0)
        ::close(output);
    if (channel == Channel::LateHolder) {
        WaitFor(lateGo);
        if (::fork() == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::pause();
            ::_exit(0);
        }
    }
    if (channel != Channel::FileInput)
        child.write(request);
    const std::string reply = socketEnd >= 0 ? ReadToEnd(socketEnd) : child.readAll();
    const int status = child.wait();
    std::printf("reply=%s\nexit=%d\n", posturetest::Hex(reply).c_str(), status);
    return 0;
}

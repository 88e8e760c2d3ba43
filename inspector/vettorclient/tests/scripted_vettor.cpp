// A scripted stand-in for vettor, for what the real program never does. Started by the client
// with "run URL SID"; the environment chooses the behaviour:
//   SCRIPT_MODE    record (default), exit, huge, signal_read, signal_write
//   SCRIPT_RECORD  file that receives the argument vector (NUL-separated), a line feed, whether
//                  standard error was closed ("stderr=closed\n" or "stderr=open\n") and the
//                  request bytes exactly as read
// Replies: command 0 status 1 and "out:" + the request's last block; 2 and 3 status 1 and
// "1.2.3.4"; 4 status 1.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string g_bytes;

bool ReadExact(void* a_p, size_t a_n)
{
    char* p = static_cast<char*>(a_p);
    while (a_n > 0) {
        const ssize_t n = ::read(0, p, a_n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        g_bytes.append(p, static_cast<size_t>(n));
        p += n;
        a_n -= static_cast<size_t>(n);
    }
    return true;
}
uint32_t Word()
{
    uint32_t w = 0;
    if (!ReadExact(&w, 4))
        std::exit(3);
    return w;
}
std::string Block()
{
    const uint32_t n = Word();
    std::string s(n, '\0');
    if (n > 0 && !ReadExact(s.data(), n))
        std::exit(3);
    return s;
}
void Out(const std::string& a_s)
{
    size_t done = 0;
    while (done < a_s.size()) {
        const ssize_t n = ::write(1, a_s.data() + done, a_s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(4);
        done += static_cast<size_t>(n);
    }
}
std::string U32(uint32_t a_n)
{
    return std::string(reinterpret_cast<const char*>(&a_n), 4);
}
void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const char* mode = std::getenv("SCRIPT_MODE");
    const std::string m = mode != nullptr ? mode : "record";
    if (m == "exit")
        return 0;
    std::string args;
    for (int i = 0; i < argc; ++i)
        args += std::string(argv[i]) + '\0';

    const uint32_t cmd = Word();
    // The client closes its end of standard error before it writes the first word.
    const bool stderrClosed = ::write(2, "x", 1) < 0 && errno == EPIPE;
    std::string last;
    if (cmd == 0) {
        const uint32_t code = Word();
        if ((code & 0x10000) != 0)
            Block();
        if (m == "signal_write") {
            // Let the client fill the pipe and block in its write, then interrupt it.
            Pause();
            ::kill(::getppid(), SIGUSR1);
            Pause();
        }
        last = Block();
    } else if (cmd == 4) {
        Block();
        Block();
        Block();
    }
    if (const char* rec = std::getenv("SCRIPT_RECORD")) {
        std::ofstream(rec, std::ios::binary) << args << '\n'
                                             << (stderrClosed ? "stderr=closed\n" : "stderr=open\n") << g_bytes;
    }
    std::string reply;
    if (cmd == 0)
        reply = "out:" + last;
    if (cmd == 2 || cmd == 3)
        reply = "1.2.3.4";
    if (m == "huge") {
        Out(U32(1) + U32(0xFFFFFFFFu) + "abc");
        return 0;
    }
    if (cmd == 4) {
        Out(U32(1));
        return 0;
    }
    const std::string head = U32(1) + U32(static_cast<uint32_t>(reply.size()));
    if (m == "signal_read") {
        // Half the reply, a signal while the client waits for the rest, then the rest.
        Out(head + reply.substr(0, reply.size() / 2));
        Pause();
        ::kill(::getppid(), SIGUSR1);
        Pause();
        Out(reply.substr(reply.size() / 2));
        return 0;
    }
    Out(head + reply);
    return 0;
}

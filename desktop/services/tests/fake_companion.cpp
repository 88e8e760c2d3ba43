// A stand-in for the soft-token companion program: listens on the socket path it is given and
// answers one request, as FAKE_COMPANION_MODE says: "answer" (PASSCODE by the command, EXPIRY 30),
// "error", "nopasscode", "unknown" (an unknown name first), "badexpiry" and "hugeexpiry"
// (an EXPIRY that is no 64-bit number), "silent" (never listens), "foreign"
// (listens under another uid). Every request it receives is appended to FAKE_COMPANION_RECORD.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const char* modeEnv = std::getenv("FAKE_COMPANION_MODE");
    const std::string mode = modeEnv ? modeEnv : "answer";
    if (mode == "silent") {
        ::sleep(5);
        return 0;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 3;
    std::ofstream record;
    if (const char* path = std::getenv("FAKE_COMPANION_RECORD"))
        record.open(path, std::ios::app); // before giving up root
    // The listening socket's credentials are those of the listen call.
    if (mode == "foreign" && ::seteuid(65534) != 0)
        return 4;
    if (::listen(s, 1) != 0)
        return 5;
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0)
        return 6;
    timeval timeout{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buf[4096];
    ssize_t n = ::read(c, buf, sizeof buf);
    std::string request = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    record << mode << ":" << request << "\n";
    record.flush();
    std::string answer;
    if (mode == "answer") {
        std::string code = request.find("COMMAND=current") == 0 ? "111111"
                           : request.find("COMMAND=next") == 0  ? "222222"
                                                                : "";
        answer = code.empty() ? "EXPIRY=30" : "PASSCODE=" + code + "&EXPIRY=30";
    } else if (mode == "error")
        answer = "ERROR=token locked&EXPIRY=5";
    else if (mode == "nopasscode")
        answer = "EXPIRY=30";
    else if (mode == "unknown")
        answer = "FOO=bar&PASSCODE=333333&EXPIRY=30";
    else if (mode == "badexpiry")
        answer = "PASSCODE=444444&EXPIRY=30s";
    else if (mode == "hugeexpiry")
        answer = "EXPIRY=99999999999999999999";
    if (!answer.empty() && ::write(c, answer.data(), answer.size()) < 0)
        return 7;
    ::close(c);
    ::close(s);
    if (mode == "foreign")
        ::_exit(0); // no leak check at exit: it cannot inspect itself under another uid
    return 0;
}

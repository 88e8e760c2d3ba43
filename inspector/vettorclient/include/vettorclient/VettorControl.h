// The client side of vettor's pipe protocol (docs/protocol.md §9), shared by Endscope and the
// plug-in; no Qt. One object per request: construct (vettor starts), one Perform call, destroy.
// Calls block until the reply has been read or vettor's output has ended; there is no time limit.
//
// The library changes no signal disposition: a write to an ended server is made with SIGPIPE
// blocked in the calling thread and a SIGPIPE it raised is consumed, so the call returns false.
// Every process it spawns is reaped, exactly that pid, by a detached waiter once it ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>

#include <posture/ZtgSession.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace q7 {

// Command words and the check code's continuous bit.
inline constexpr uint32_t kVettorCmdCheck = 0;
inline constexpr uint32_t kVettorCmdStop = 1;
inline constexpr uint32_t kVettorCmdVersion = 2;
inline constexpr uint32_t kVettorCmdOesisVersion = 3;
inline constexpr uint32_t kVettorCmdInstall = 4;
inline constexpr uint32_t kVettorContinuousBit = 0x10000;
// A reply length above this is refused: the call fails with an empty result.
inline constexpr uint32_t kVettorMaxReplyLength = 4u * 1024 * 1024;
// Socket transport: the path prefix, the session id's part appended from this index, the tries.
inline constexpr char kVettorSocketPrefix[] = "/tmp/q7Eps";
inline constexpr size_t kVettorSocketSidIndex = 24;
inline constexpr int kVettorConnectTries = 20;
inline constexpr unsigned kVettorConnectPauseMicros = 100000;
inline constexpr char kVettorConnectFailed[] = "Failed to connect to Vettor";

// The process-start error: a message and the system's error number ("message: description").
class SystemError : public boost::system::system_error {
public:
    SystemError(const std::string& a_strMessage, int a_nErrno);
};

// Write end of the child's standard input, read end of its standard output and error, its pid.
struct ProcessPipes {
    int in = -1;
    int out = -1;
    int err = -1;
    pid_t pid = -1;
};

// Program path, every argument, a null entry; the entries point into the given strings.
std::vector<char*> createArgs(const std::string& a_strPath, const std::vector<std::string>& a_args);
// posix_spawn of the path itself (no PATH search) with the caller's environment; throw SystemError.
ProcessPipes StartProcessGetPipes(const std::string& a_strPath, const std::vector<std::string>& a_args);
pid_t StartProcess(const std::string& a_strPath, const std::vector<std::string>& a_args);

using Bytes = std::vector<char>;

class VettorControlPosix {
public:
    // Starts vettor with "run", the URL and the session id; throws SystemError.
    VettorControlPosix(const std::string& a_strPath, const std::string& a_strUrl, const std::string& a_strSid,
                       const std::string& a_strNonce);
    ~VettorControlPosix();
    VettorControlPosix(const VettorControlPosix&) = delete;
    VettorControlPosix& operator=(const VettorControlPosix&) = delete;

    // Command 2 or 3: true when the status is 1; the reply receives the version text either way.
    bool PerformVersion(Bytes& a_reply, uint32_t a_nCommand);
    // Command 4: true when the status is 1; a_reply is not touched.
    bool PerformInstall(const std::string& a_strPath, const std::string& a_strSignature,
                        const std::string& a_strVersion, Bytes& a_reply, uint32_t a_nCommand);
    // Command 0 with the check code and request: true when the status is 1; the output either way.
    bool PerformCheckPosix(uint32_t a_nCheckCode, const Bytes& a_request, Bytes& a_result);

    pid_t pid() const { return m_pid; }

private:
    boost::asio::io_context m_io;
    std::shared_ptr<boost::asio::posix::stream_descriptor> m_read;
    std::shared_ptr<boost::asio::posix::stream_descriptor> m_write;
    ZtgSession m_session;
    std::string m_strPath;
    pid_t m_pid = -1;
};

// A connected socket to the session's vettor whose peer is root or this user, else empty.
std::shared_ptr<boost::asio::local::stream_protocol::socket> OpenVettorPipe(const std::string& a_strSid,
                                                                            boost::asio::io_context& a_io);
// The socket path for a session id (std::out_of_range below 24 characters).
std::string VettorSocketPath(const std::string& a_strSid);

// The check over the socket transport, starting vettor when nobody listens; throws
// std::runtime_error "Failed to connect to Vettor" and SystemError. a_pause replaces the
// 100 ms pause before each try (tests); empty means the real pause.
bool PerformCheck(const std::string& a_strPath, const std::string& a_strUrl, const std::string& a_strSid,
                  const std::string& a_strNonce, uint32_t a_nCheckCode, const Bytes& a_request, Bytes& a_result,
                  const std::function<void(int)>& a_pause = {});

// Command 1 over the socket transport (the server started with an empty URL when nobody listens),
// after a pause of 1 s (a_settle replaces it in tests); true once sent. Throws as PerformCheck.
bool PerformForceStop(const std::string& a_strPath, const std::string& a_strSid,
                      const std::function<void(int)>& a_pause = {}, const std::function<void()>& a_settle = {});

} // namespace q7

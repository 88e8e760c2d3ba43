#include "vettorclient/VettorControl.h"

#include <base/UErrorLog.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace q7 {

namespace {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;

// Waits for exactly this pid in a thread of its own, so an ended server leaves no zombie and no
// other child of the host is ever reaped.
void ReapWhenEnded(pid_t a_pid)
{
    if (a_pid <= 0)
        return;
    // The waiter takes none of the host's signals.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread([a_pid] {
            while (::waitpid(a_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::exception& e) {
        ULOGF(1, "cannot start the waiter of process %d: %s", static_cast<int>(a_pid), e.what());
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// SIGPIPE blocked in this thread while writing to a pipe; one raised by our writes is consumed
// before the mask is restored, so the host's disposition never comes into play.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
        m_bActive = pthread_sigmask(SIG_BLOCK, &pipe, &m_old) == 0;
    }
    ~SigpipeGuard()
    {
        if (!m_bActive)
            return;
        if (!m_bWasPending) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t m_old{};
    bool m_bActive = false;
    bool m_bWasPending = false;
};

// Whole-buffer transfers: a transfer cut by a signal resumes with the rest; any other error and
// the end of the stream end it silently (the unfilled part keeps its content).
template <typename Stream, typename Buffer>
void safeWrite(Stream& a_stream, const Buffer& a_buffer)
{
    asio::const_buffer rest(a_buffer);
    while (rest.size() > 0) {
        boost::system::error_code ec;
        const size_t n = a_stream.write_some(rest, ec);
        rest += n;
        if (ec == asio::error::interrupted)
            continue;
        if (ec || n == 0)
            return;
    }
}

template <typename Stream, typename Buffer>
void safeRead(Stream& a_stream, const Buffer& a_buffer)
{
    asio::mutable_buffer rest(a_buffer);
    while (rest.size() > 0) {
        boost::system::error_code ec;
        const size_t n = a_stream.read_some(rest, ec);
        rest += n;
        if (ec == asio::error::interrupted)
            continue;
        if (ec || n == 0)
            return;
    }
}

template <typename Stream>
void WriteWord(Stream& a_stream, uint32_t a_nWord)
{
    safeWrite(a_stream, asio::buffer(&a_nWord, sizeof(a_nWord)));
}

template <typename Stream>
void WriteBlock(Stream& a_stream, const char* a_pData, size_t a_nSize)
{
    WriteWord(a_stream, static_cast<uint32_t>(a_nSize));
    if (a_nSize > 0)
        safeWrite(a_stream, asio::buffer(a_pData, a_nSize));
}

template <typename Stream>
uint32_t ReadWord(Stream& a_stream)
{
    uint32_t word = 0;
    safeRead(a_stream, asio::buffer(&word, sizeof(word)));
    return word;
}

// Status, length and bytes; a length above the cap fails with an empty reply.
template <typename Stream>
bool ReadReply(Stream& a_stream, Bytes& a_reply)
{
    a_reply.clear();
    const uint32_t status = ReadWord(a_stream);
    const uint32_t length = ReadWord(a_stream);
    if (length > kVettorMaxReplyLength) {
        ULOGF(1, "vettor reply length %u is above the limit %u", length, kVettorMaxReplyLength);
        return false;
    }
    a_reply.assign(length, '\0');
    if (length > 0)
        safeRead(a_stream, asio::buffer(a_reply.data(), a_reply.size()));
    return status == 1;
}

template <typename In, typename Out>
bool DoPerformVersion(In& a_in, Out& a_out, Bytes& a_reply, uint32_t a_nCommand)
{
    WriteWord(a_out, a_nCommand);
    return ReadReply(a_in, a_reply);
}

template <typename In, typename Out>
bool DoPerformInstall(In& a_in, Out& a_out, const std::string& a_strPath, const std::string& a_strSignature,
                      const std::string& a_strVersion, uint32_t a_nCommand)
{
    WriteWord(a_out, a_nCommand);
    WriteBlock(a_out, a_strPath.data(), a_strPath.size());
    WriteBlock(a_out, a_strSignature.data(), a_strSignature.size());
    WriteBlock(a_out, a_strVersion.data(), a_strVersion.size());
    return ReadWord(a_in) == 1;
}

template <typename In, typename Out>
bool DoPerformCheck(In& a_in, Out& a_out, uint32_t a_nCheckCode, const ZtgSession& a_session, const Bytes& a_request,
                    Bytes& a_result)
{
    WriteWord(a_out, kVettorCmdCheck);
    WriteWord(a_out, a_nCheckCode);
    if ((a_nCheckCode & kVettorContinuousBit) != 0)
        WriteBlock(a_out, a_session.m_nonce.data(), a_session.m_nonce.size());
    WriteBlock(a_out, a_request.data(), a_request.size());
    return ReadReply(a_in, a_result);
}

template <typename Stream>
bool DoPerformForceStop(Stream& a_socket)
{
    WriteWord(a_socket, kVettorCmdStop);
    return true;
}

const char* OrNull(const std::string& a_str)
{
    return a_str.empty() ? nullptr : a_str.c_str();
}

class FileActions {
public:
    FileActions() { m_nErr = posix_spawn_file_actions_init(&m_actions); }
    ~FileActions()
    {
        if (m_nErr == 0)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void close(int a_fd)
    {
        if (m_nErr == 0)
            m_nErr = posix_spawn_file_actions_addclose(&m_actions, a_fd);
    }
    void dup2(int a_fd, int a_to)
    {
        if (m_nErr == 0)
            m_nErr = posix_spawn_file_actions_adddup2(&m_actions, a_fd, a_to);
    }
    int error() const { return m_nErr; }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    int m_nErr = 0;
};

void CloseAll(std::initializer_list<int> a_fds)
{
    for (int fd : a_fds)
        if (fd >= 0)
            ::close(fd);
}

pid_t Spawn(const std::string& a_strPath, const std::vector<std::string>& a_args,
            const posix_spawn_file_actions_t* a_pActions)
{
    std::vector<char*> argv = createArgs(a_strPath, a_args);
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, a_strPath.c_str(), a_pActions, nullptr, argv.data(), environ);
    if (err != 0)
        throw SystemError("Failed to launch process " + a_strPath, err);
    return pid;
}

} // namespace

SystemError::SystemError(const std::string& a_strMessage, int a_nErrno)
    : boost::system::system_error(boost::system::error_code(a_nErrno, boost::system::system_category()), a_strMessage)
{
}

std::vector<char*> createArgs(const std::string& a_strPath, const std::vector<std::string>& a_args)
{
    std::vector<char*> argv;
    argv.reserve(a_args.size() + 2);
    argv.push_back(const_cast<char*>(a_strPath.c_str()));
    for (const std::string& a : a_args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

ProcessPipes StartProcessGetPipes(const std::string& a_strPath, const std::vector<std::string>& a_args)
{
    // Close-on-exec, so that a spawn elsewhere in the host never inherits our ends; the child's
    // duplicates on 0, 1 and 2 lose the flag.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        CloseAll({in[0], in[1], out[0], out[1], err[0], err[1]});
        throw SystemError("pipe() returned an error", e);
    }
    FileActions actions;
    actions.close(in[1]);
    actions.close(out[0]);
    actions.close(err[0]);
    actions.dup2(out[1], 1);
    actions.dup2(err[1], 2);
    actions.dup2(in[0], 0);
    actions.close(out[1]);
    actions.close(err[1]);
    actions.close(in[0]);
    ProcessPipes pipes;
    try {
        if (actions.error() != 0)
            throw SystemError("Failed to launch process " + a_strPath, actions.error());
        pipes.pid = Spawn(a_strPath, a_args, actions.get());
    } catch (...) {
        CloseAll({in[0], in[1], out[0], out[1], err[0], err[1]});
        throw;
    }
    CloseAll({out[1], err[1], in[0]});
    ReapWhenEnded(pipes.pid);
    pipes.in = in[1];
    pipes.out = out[0];
    pipes.err = err[0];
    return pipes;
}

pid_t StartProcess(const std::string& a_strPath, const std::vector<std::string>& a_args)
{
    const pid_t pid = Spawn(a_strPath, a_args, nullptr);
    ReapWhenEnded(pid);
    return pid;
}

VettorControlPosix::VettorControlPosix(const std::string& a_strPath, const std::string& a_strUrl,
                                       const std::string& a_strSid, const std::string& a_strNonce)
    : m_session(OrNull(a_strSid), OrNull(a_strUrl), OrNull(a_strNonce)), m_strPath(a_strPath)
{
    if (errorLog != nullptr)
        uLogRaw("Starting Vettor...");
    const ProcessPipes pipes = StartProcessGetPipes(m_strPath, {"run", m_session.m_url, m_session.m_sid});
    m_pid = pipes.pid;
    ::close(pipes.err);
    m_read = std::make_shared<asio::posix::stream_descriptor>(m_io, pipes.out);
    m_write = std::make_shared<asio::posix::stream_descriptor>(m_io, pipes.in);
}

VettorControlPosix::~VettorControlPosix()
{
    boost::system::error_code ec;
    m_write->close(ec);
    m_read->close(ec);
}

bool VettorControlPosix::PerformVersion(Bytes& a_reply, uint32_t a_nCommand)
{
    SigpipeGuard guard;
    return DoPerformVersion(*m_read, *m_write, a_reply, a_nCommand);
}

bool VettorControlPosix::PerformInstall(const std::string& a_strPath, const std::string& a_strSignature,
                                        const std::string& a_strVersion, Bytes& /*a_reply*/, uint32_t a_nCommand)
{
    SigpipeGuard guard;
    return DoPerformInstall(*m_read, *m_write, a_strPath, a_strSignature, a_strVersion, a_nCommand);
}

bool VettorControlPosix::PerformCheckPosix(uint32_t a_nCheckCode, const Bytes& a_request, Bytes& a_result)
{
    SigpipeGuard guard;
    return DoPerformCheck(*m_read, *m_write, a_nCheckCode, m_session, a_request, a_result);
}

std::string VettorSocketPath(const std::string& a_strSid)
{
    return std::string(kVettorSocketPrefix) + a_strSid.substr(kVettorSocketSidIndex);
}

std::shared_ptr<LocalSocket> OpenVettorPipe(const std::string& a_strSid, asio::io_context& a_io)
{
    const std::string path = VettorSocketPath(a_strSid);
    auto socket = std::make_shared<LocalSocket>(a_io);
    boost::system::error_code ec;
    socket->connect(asio::local::stream_protocol::endpoint(path), ec);
    if (ec)
        return {};
    return socket;
}

namespace {

// A guessable /tmp name: only a listener run by root or by this user is spoken to.
bool PeerIsTrusted(LocalSocket& a_socket)
{
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(a_socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    if (cred.uid == 0 || cred.uid == ::getuid())
        return true;
    ULOGF(1, "vettor socket refused: its peer runs as uid %u", static_cast<unsigned>(cred.uid));
    return false;
}

void Pause(int /*a_nTry*/)
{
    struct timespec left = {0, static_cast<long>(kVettorConnectPauseMicros) * 1000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The session's listener, started ("run URL SID") when nobody listens; throws when none answers.
std::shared_ptr<LocalSocket> ConnectOrStart(const std::string& a_strPath, const ZtgSession& a_session,
                                            asio::io_context& a_io, const std::function<void(int)>& a_pause)
{
    std::shared_ptr<LocalSocket> socket = OpenVettorPipe(a_session.m_sid, a_io);
    if (!socket) {
        StartProcess(a_strPath, {"run", a_session.m_url, a_session.m_sid});
        for (int i = 1; i <= kVettorConnectTries && !socket; ++i) {
            if (a_pause)
                a_pause(i);
            else
                Pause(i);
            socket = OpenVettorPipe(a_session.m_sid, a_io);
        }
    }
    if (!socket || !PeerIsTrusted(*socket))
        throw std::runtime_error(kVettorConnectFailed);
    return socket;
}

} // namespace

bool PerformCheck(const std::string& a_strPath, const std::string& a_strUrl, const std::string& a_strSid,
                  const std::string& a_strNonce, uint32_t a_nCheckCode, const Bytes& a_request, Bytes& a_result,
                  const std::function<void(int)>& a_pause)
{
    asio::io_context io;
    const ZtgSession session(OrNull(a_strSid), OrNull(a_strUrl), OrNull(a_strNonce));
    std::shared_ptr<LocalSocket> socket = ConnectOrStart(a_strPath, session, io, a_pause);
    SigpipeGuard guard;
    return DoPerformCheck(*socket, *socket, a_nCheckCode, session, a_request, a_result);
}

bool PerformForceStop(const std::string& a_strPath, const std::string& a_strSid,
                      const std::function<void(int)>& a_pause, const std::function<void()>& a_settle)
{
    asio::io_context io;
    const ZtgSession session(OrNull(a_strSid), nullptr, nullptr);
    std::shared_ptr<LocalSocket> socket = ConnectOrStart(a_strPath, session, io, a_pause);
    // A server just started is given a moment to settle before it is told to stop.
    if (a_settle) {
        a_settle();
    } else {
        struct timespec left = {1, 0};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    SigpipeGuard guard;
    return DoPerformForceStop(*socket);
}

} // namespace q7

// The command engine of the posture-check pipe protocol (docs/protocol.md, "Posture-check
// pipe"). One event loop on the calling thread: a readiness wait on the read stream serves
// exactly one command (reads block inside the handler, so a request that arrives in pieces is
// read whole and no timer fires meanwhile), then one deadline timer, shared by the idle timer and
// the recurring check of a continuous check, decides when the loop stops. Errors on the
// streams, an unknown check type and a checker's exception leave Run() as exceptions.
#pragma once

#include <posture/CheckerBase.h>
#include <posture/ZtgSession.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The protocol's limits and the idle time after each command.
inline constexpr uint32_t kMaxFieldSize = 10240; // nonce, data, signature, version: below this
inline constexpr uint32_t kMaxPathSize = 512;    // package path: below this
inline constexpr char kVettorVersion[] = "7245.2023.1006.1";

enum : uint32_t {
    VETTOR_CMD_CHECK = 0,
    VETTOR_CMD_STOP = 1,
    VETTOR_CMD_VERSION = 2,
    VETTOR_CMD_OESIS_VERSION = 3,
    VETTOR_CMD_INSTALL = 4
};

// The program always runs with the defaults; in-process tests shorten them.
struct VettorTimers {
    std::chrono::milliseconds start{2000};
    std::chrono::milliseconds afterCheck{2000};
    std::chrono::milliseconds afterStop{0};
    std::chrono::milliseconds afterVersion{4000}; // commands 2, 3 and 4
    std::chrono::milliseconds afterUnknown{1000};
    std::chrono::milliseconds recurring{5000};
};

class VettorActions {
public:
    using Stream = boost::asio::posix::stream_descriptor;

    VettorActions(const ZtgSession& a_session, const VettorTimers& a_timers = VettorTimers());
    virtual ~VettorActions() = default;
    VettorActions(const VettorActions&) = delete;
    VettorActions& operator=(const VettorActions&) = delete;

    // Exactly 4 bytes / a_data.size() bytes; throws boost::system::system_error "read: ...".
    virtual void ReadD(uint32_t* a_pValue);
    virtual void ReadD(std::vector<char>& a_data);
    // Throws boost::system::system_error "write: ..." (a closed pipe included).
    virtual void WriteD(uint32_t a_nValue);
    virtual void WriteD(const char* a_pData, uint32_t a_nLength);

    void SetIdleTimer(std::chrono::milliseconds a_time);
    void OnIdleTimeout(const boost::system::error_code& a_error);
    void OnDataAvailable(const boost::system::error_code& a_error);
    void DoCheck(const boost::system::error_code& a_error);
    void SetReoccurringCheckTimer();
    void OnReoccurringCheck(const boost::system::error_code& a_error);
    void DoSendVersion();
    void DoSendOesisVersion();
    void DoOesisInstall(const boost::system::error_code& a_error);

    // Asked once per command before its first answer bytes; false ends the run (an exception)
    // with nothing written.
    void SetAnswerGuard(std::function<bool()> a_guard) { m_answerGuard = std::move(a_guard); }

    const ZtgSession& session() const { return m_session; }
    const std::vector<std::shared_ptr<CheckerBase>>& keptCheckers() const { return m_checkers; }

protected:
    ZtgSession m_session;
    VettorTimers m_timers;
    boost::asio::io_context m_io;
    boost::asio::steady_timer m_timer;
    std::vector<std::shared_ptr<CheckerBase>> m_checkers;
    std::shared_ptr<Stream> m_read;
    std::shared_ptr<Stream> m_write;
    std::function<bool()> m_answerGuard;
    bool m_bAnswerAllowed = false;
};

// The pipe transport: commands on one descriptor (standard input), replies on another (standard
// output). Takes ownership of both descriptors.
class VettorPosixPipe : public VettorActions {
public:
    explicit VettorPosixPipe(const ZtgSession& a_session, int a_nReadFd = 0, int a_nWriteFd = 1,
                             const VettorTimers& a_timers = VettorTimers());
    // Serves one command and any continuous check; returns when the loop has stopped.
    void Run();
};

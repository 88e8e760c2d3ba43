#include <posture/VettorActions.h>

#include <posture/OesisInstaller.h>

#include <base/UErrorLog.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

namespace asio = boost::asio;

namespace {

const char kDoCheck[] = "VettorActions::DoCheck()";
const char kOnData[] = "VettorActions::OnDataAvailable";
const char kOnRecurring[] = "VettorActions::OnReoccurringCheck";
constexpr uint32_t kMaxFailedHeartbeats = 5;

} // namespace

VettorActions::VettorActions(const ZtgSession& a_session, const VettorTimers& a_timers)
    : m_session(a_session), m_timers(a_timers), m_timer(m_io)
{
}

void VettorActions::ReadD(uint32_t* a_pValue)
{
    boost::system::error_code ec;
    asio::read(*m_read, asio::buffer(a_pValue, sizeof(*a_pValue)), ec);
    if (ec)
        throw boost::system::system_error(ec, "read");
}

void VettorActions::ReadD(std::vector<char>& a_data)
{
    if (a_data.empty())
        return;
    boost::system::error_code ec;
    asio::read(*m_read, asio::buffer(a_data), ec);
    if (ec)
        throw boost::system::system_error(ec, "read");
}

void VettorActions::WriteD(uint32_t a_nValue)
{
    WriteD(reinterpret_cast<const char*>(&a_nValue), sizeof(a_nValue));
}

void VettorActions::WriteD(const char* a_pData, uint32_t a_nLength)
{
    if (a_nLength == 0)
        return;
    if (m_answerGuard && !m_bAnswerAllowed) {
        if (!m_answerGuard())
            throw std::runtime_error("answer refused: the channel is not the caller's alone");
        m_bAnswerAllowed = true;
    }
    boost::system::error_code ec;
    asio::write(*m_write, asio::buffer(a_pData, a_nLength), ec);
    if (ec)
        throw boost::system::system_error(ec, "write");
}

void VettorActions::SetIdleTimer(std::chrono::milliseconds a_time)
{
    m_timer.expires_after(a_time);
    m_timer.async_wait([this](const boost::system::error_code& ec) { OnIdleTimeout(ec); });
}

void VettorActions::OnIdleTimeout(const boost::system::error_code& a_error)
{
    if (a_error != asio::error::operation_aborted)
        m_io.stop();
}

void VettorActions::OnDataAvailable(const boost::system::error_code& a_error)
{
    if (a_error) {
        ULOG_FN(LOGLEVEL_ERROR, kOnData, "Failed to read data", a_error.value());
        // A descriptor the loop cannot wait on (a regular file, /dev/null) never brings a command:
        // the run fails rather than ending as if served.
        throw boost::system::system_error(a_error, "wait for the command");
    }
    m_bAnswerAllowed = false;
    uint32_t cmd = 0;
    ReadD(&cmd);
    std::chrono::milliseconds idle = m_timers.afterUnknown;
    switch (cmd) {
    case VETTOR_CMD_CHECK:
        DoCheck(a_error);
        idle = m_timers.afterCheck;
        break;
    case VETTOR_CMD_STOP:
        SetIdleTimer(m_timers.afterStop);
        return;
    case VETTOR_CMD_VERSION:
        DoSendVersion();
        idle = m_timers.afterVersion;
        break;
    case VETTOR_CMD_OESIS_VERSION:
        DoSendOesisVersion();
        idle = m_timers.afterVersion;
        break;
    case VETTOR_CMD_INSTALL:
        DoOesisInstall(a_error);
        idle = m_timers.afterVersion;
        break;
    default:
        ULOG_FN(LOGLEVEL_ERROR, kOnData, "cmd = Unknown");
        break;
    }
    // A continuous check owns the shared timer.
    if (m_checkers.empty())
        SetIdleTimer(idle);
}

void VettorActions::DoCheck(const boost::system::error_code&)
{
    uint32_t typeWord = 0;
    ReadD(&typeWord);
    const bool bContinuous = (typeWord & CHECK_CONTINUOUS_BIT) != 0;
    const uint32_t type = typeWord & CHECK_TYPE_MASK;
    if (bContinuous) {
        uint32_t nonceSize = 0;
        ReadD(&nonceSize);
        if (nonceSize >= kMaxFieldSize) {
            ULOG_FN(LOGLEVEL_ERROR, kDoCheck, "data size too large, quit check", kMaxFieldSize);
            return;
        }
        if (nonceSize > 0) {
            std::vector<char> nonce(nonceSize);
            ReadD(nonce);
            const std::string text(nonce.begin(), nonce.end());
            // The nonce goes into a request line: nothing that could end or extend it.
            if (!IsSafeSessionToken(text)) {
                ULOG_FN(LOGLEVEL_ERROR, kDoCheck, "nonce refused, quit check", nonceSize);
                return;
            }
            m_session.SetNonce(text);
            ULOG_FN(LOGLEVEL_EXTENDED, kDoCheck, "nonce set, ...%1", LastEight(text));
        }
    }
    uint32_t dataSize = 0;
    ReadD(&dataSize);
    if (dataSize >= kMaxFieldSize) {
        ULOG_FN(LOGLEVEL_ERROR, kDoCheck, "data size too large, quit check", kMaxFieldSize);
        return;
    }
    std::vector<char> data(dataSize);
    ReadD(data);

    std::shared_ptr<CheckerBase> checker = MakeChecker(type, data);
    const bool bVerdict = checker->DoRun(checker->m_request, checker->m_output);
    WriteD(bVerdict ? 1u : 0u);
    WriteD(static_cast<uint32_t>(checker->m_output.size()));
    WriteD(checker->m_output.data(), static_cast<uint32_t>(checker->m_output.size()));
    if (bContinuous) {
        if (m_checkers.empty())
            SetReoccurringCheckTimer();
        checker->m_lastResult = bVerdict;
        m_checkers.push_back(checker);
    }
}

void VettorActions::SetReoccurringCheckTimer()
{
    m_timer.expires_after(m_timers.recurring);
    m_timer.async_wait([this](const boost::system::error_code& ec) { OnReoccurringCheck(ec); });
}

void VettorActions::OnReoccurringCheck(const boost::system::error_code& a_error)
{
    // Only the program's own re-arming cancels this wait; a cancelled cycle is no cycle.
    if (a_error == asio::error::operation_aborted)
        return;
    const int state = CheckState(m_session);
    if (state == 1) {
        ULOG_FN(LOGLEVEL_ERROR, kOnRecurring, "Session terminated. Stopping vettor");
        m_io.stop();
        return;
    }
    if (state == 2) {
        if (m_session.m_failedHeartbeats++ >= kMaxFailedHeartbeats) {
            ULOG_FN(LOGLEVEL_ERROR, kOnRecurring, "Session terminated. Stopping vettor");
            m_io.stop();
            return;
        }
        ULOG_FN(LOGLEVEL_STANDARD, kOnRecurring, "Heartbeat to NEX-GW failed, retry (%2)...",
                m_session.m_failedHeartbeats);
    } else {
        m_session.m_failedHeartbeats = 0;
    }
    for (const std::shared_ptr<CheckerBase>& checker : m_checkers) {
        const bool bVerdict = checker->DoRun(checker->m_request, checker->m_output);
        if (bVerdict == checker->m_lastResult)
            continue;
        ULOG_FN(LOGLEVEL_ERROR, kOnRecurring, "results changed. old and new, %1, %2", checker->m_lastResult, bVerdict);
        Terminate(m_session, LogoutReasonForCheckType(checker->CheckType()));
        m_io.stop();
        return;
    }
    SetReoccurringCheckTimer();
}

void VettorActions::DoSendVersion()
{
    const uint32_t n = static_cast<uint32_t>(std::strlen(kVettorVersion));
    WriteD(n != 0 ? 1u : 0u);
    WriteD(n);
    WriteD(kVettorVersion, n);
}

void VettorActions::DoSendOesisVersion()
{
    const std::optional<std::string> version = OesisInstaller::getOesisVersion();
    const std::string text = version ? *version : std::string("0.0.0.0");
    WriteD(version ? 1u : 0u);
    WriteD(static_cast<uint32_t>(text.size()));
    WriteD(text.data(), static_cast<uint32_t>(text.size()));
}

void VettorActions::DoOesisInstall(const boost::system::error_code&)
{
    struct Field {
        uint32_t limit;
        const char* message;
    };
    const Field fields[] = {{kMaxPathSize, "file path too large, quit install"},
                            {kMaxFieldSize, "file signature too large, quit install"},
                            {kMaxFieldSize, "file version too large, quit install"}};
    std::vector<std::vector<char>> values;
    for (const Field& f : fields) {
        uint32_t size = 0;
        ReadD(&size);
        if (size >= f.limit) {
            ULOG_ERROR(f.message, f.limit);
            return;
        }
        values.emplace_back(size);
        ReadD(values.back());
    }
    const auto text = [&values](size_t i) { return std::string(values[i].begin(), values[i].end()); };
    WriteD(OesisInstaller::installOesis(text(0), text(1), text(2)) ? 1u : 0u);
}

VettorPosixPipe::VettorPosixPipe(const ZtgSession& a_session, int a_nReadFd, int a_nWriteFd,
                                 const VettorTimers& a_timers)
    : VettorActions(a_session, a_timers)
{
    m_read = std::make_shared<Stream>(m_io, a_nReadFd);
    m_write = std::make_shared<Stream>(m_io, a_nWriteFd);
}

void VettorPosixPipe::Run()
{
    SetIdleTimer(m_timers.start);
    m_read->async_wait(Stream::wait_read, [this](const boost::system::error_code& ec) { OnDataAvailable(ec); });
    m_io.run();
}

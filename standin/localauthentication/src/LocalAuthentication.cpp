#include <LocalAuthentication/LocalAuthentication.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace {
std::atomic<LABiometryState> g_state{LABiometryState::NotAvailable};
std::mutex g_lock; // the scripted answer and the last reason
std::optional<int> g_reply;
int g_delayMs = 0;
std::string g_reason;
} // namespace

// One evaluation's reply, given at most once by whichever comes first.
struct LAContext::Pending {
    std::mutex lock;
    LAContext::Reply reply;
    void answer(bool a_success, int a_error)
    {
        LAContext::Reply r;
        {
            std::lock_guard<std::mutex> guard(lock);
            r = std::move(reply);
            reply = nullptr;
        }
        if (r)
            r(a_success, a_error);
    }
};

LAContext::LAContext() = default;

LAContext::~LAContext()
{
    invalidate();
}

bool LAContext::canEvaluatePolicy(LAPolicy a_policy, int* a_error) const
{
    const LABiometryState state =
        a_policy == LAPolicyDeviceOwnerAuthenticationWithBiometrics || a_policy == LAPolicyDeviceOwnerAuthentication
            ? g_state.load()
            : LABiometryState::NotAvailable;
    if (state == LABiometryState::Available)
        return true;
    if (a_error)
        *a_error = static_cast<int>(state);
    return false;
}

void LAContext::evaluatePolicy(LAPolicy a_policy, const std::string& a_reason, Reply a_reply)
{
    invalidate();
    int error = 0;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_reason = a_reason;
        if (g_reply) {
            error = *g_reply;
            delayMs = g_delayMs;
        } else if (!canEvaluatePolicy(a_policy, &error)) {
            delayMs = 0;
        }
    }
    m_pending = std::make_shared<Pending>();
    m_pending->reply = std::move(a_reply);
    if (delayMs < 0)
        return; // pending until invalidated
    std::thread([pending = m_pending, error, delayMs] {
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        pending->answer(error == 0, error);
    }).detach();
}

void LAContext::invalidate()
{
    if (m_pending)
        m_pending->answer(false, LAErrorSystemCancel);
    m_pending.reset();
}

void LASetBiometryStateForTesting(LABiometryState a_state)
{
    g_state = a_state;
}

void LASetEvaluationReplyForTesting(int a_error, int a_delayMs)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_reply = a_error;
    g_delayMs = a_delayMs;
}

std::string LALastEvaluationReasonForTesting()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_reason;
}

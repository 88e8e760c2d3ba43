// Local authentication (Touch ID) as the desktop client asks it: whether the device-owner-with-
// biometrics policy can be evaluated. Linux has no biometric sensor the client may use, so the
// answer is "not available" (LAErrorBiometryNotAvailable) unless a test sets another state.
#pragma once

#include <functional>
#include <memory>
#include <string>

enum LAPolicy {
    LAPolicyDeviceOwnerAuthenticationWithBiometrics = 1,
    LAPolicyDeviceOwnerAuthentication = 2, // biometrics, or the account password as fallback
};

enum LAError {
    LAErrorAuthenticationFailed = -1,
    LAErrorUserCancel = -2,
    LAErrorSystemCancel = -4,
    LAErrorBiometryNotAvailable = -6,
    LAErrorBiometryNotEnrolled = -7,
    LAErrorBiometryLockout = -8,
};

// What canEvaluatePolicy answers: 0 yes, else the LAError code.
enum class LABiometryState {
    Available = 0,
    NotAvailable = LAErrorBiometryNotAvailable,
    NotEnrolled = LAErrorBiometryNotEnrolled,
    Lockout = LAErrorBiometryLockout
};

class LAContext {
public:
    // (success, LAError code when it failed)
    using Reply = std::function<void(bool a_success, int a_error)>;

    LAContext();
    ~LAContext();
    LAContext(const LAContext&) = delete;
    LAContext& operator=(const LAContext&) = delete;

    // True when the policy can be evaluated; otherwise false and the LAError code in *a_error.
    bool canEvaluatePolicy(LAPolicy a_policy, int* a_error) const;
    // Asks the user (a_reason is the prompt's text); the reply comes once, on another thread.
    // Linux has no prompt: the answer is the one a test scripted, else a failure with the state's
    // code (LAErrorBiometryNotAvailable by default).
    void evaluatePolicy(LAPolicy a_policy, const std::string& a_reason, Reply a_reply);
    // Ends a running evaluation: its reply comes now with LAErrorSystemCancel, if it has not yet.
    void invalidate();

private:
    struct Pending;
    std::shared_ptr<Pending> m_pending;
};

// Tests: the state every LAContext reports from now on (process-wide).
void LASetBiometryStateForTesting(LABiometryState a_state);
// Tests: the answer of the evaluations from now on (0: success, else the LAError code), after
// a_delayMs; a negative a_delayMs leaves the evaluation pending until it is invalidated.
void LASetEvaluationReplyForTesting(int a_error, int a_delayMs = 0);
// Tests: the reason text of the last evaluation asked for.
std::string LALastEvaluationReasonForTesting();

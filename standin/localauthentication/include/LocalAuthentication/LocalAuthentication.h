// Local authentication (Touch ID) as the desktop client asks it: whether the device-owner-with-
// biometrics policy can be evaluated. Linux has no biometric sensor the client may use, so the
// answer is "not available" (LAErrorBiometryNotAvailable) unless a test sets another state.
#pragma once

enum LAPolicy {
    LAPolicyDeviceOwnerAuthenticationWithBiometrics = 1,
};

enum LAError {
    LAErrorBiometryNotAvailable = -6,
    LAErrorBiometryNotEnrolled = -7,
    LAErrorBiometryLockout = -8,
};

// What canEvaluatePolicy answers: 0 yes, else the LAError code.
enum class LABiometryState { Available = 0, NotAvailable = LAErrorBiometryNotAvailable, NotEnrolled = LAErrorBiometryNotEnrolled, Lockout = LAErrorBiometryLockout };

class LAContext {
public:
    // True when the policy can be evaluated; otherwise false and the LAError code in *a_error.
    bool canEvaluatePolicy(LAPolicy a_policy, int* a_error) const;
};

// Tests: the state every LAContext reports from now on (process-wide).
void LASetBiometryStateForTesting(LABiometryState a_state);

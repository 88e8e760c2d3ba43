#include <LocalAuthentication/LocalAuthentication.h>

#include <atomic>

namespace {
std::atomic<LABiometryState> g_state{LABiometryState::NotAvailable};
}

bool LAContext::canEvaluatePolicy(LAPolicy a_policy, int* a_error) const
{
    const LABiometryState state = a_policy == LAPolicyDeviceOwnerAuthenticationWithBiometrics ? g_state.load()
                                                                                                : LABiometryState::NotAvailable;
    if (state == LABiometryState::Available)
        return true;
    if (a_error)
        *a_error = static_cast<int>(state);
    return false;
}

void LASetBiometryStateForTesting(LABiometryState a_state)
{
    g_state = a_state;
}

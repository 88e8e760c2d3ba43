// Hang-up codes: why a session ended. Sent to the gateway as a signed 32-bit decimal in
// "hangup_error", handed to the logoff script unsigned in "VC_HANGUP_CODE", written to the log
// by name, and carried as the code of a failed session's error.
#pragma once

#include <cstdint>
#include <string>

namespace HangupErrors {

enum : uint32_t {
    ErrUserInitiated = 1,
    ErrMDMInitiated = 2,
    ErrTimeout = 3,
    ErrNetwork = 4,
    ErrCertificate = 5,
    ErrOutOfCompliance = 6,
    ErrConfiguration = 7,
    ErrLocAwareness = 8,
    ErrInstallation = 9,
    ErrSystem = 10,
    ErrSystemSleep = 0x1001,
    ErrDNSResolutionChanged = 0x4001,
    ErrNoInternetConnectivity = 0x4002,
    ErrCaptivePortalDetected = 0x4003,
    ErrHTTPConnectionError = 0x4004,
    ErrHTTPBadResponse = 0x4005,
    ErrHTTPResponseHuge = 0x4006,
    ErrInvalidSession = 0x6001,
    ErrExpiredSession = 0x6002,
    ErrFileCheck = 0x6003,
    ErrProcessCheck = 0x6004,
    ErrOesisCheck = 0x6005,
    ErrMachineCertCheck = 0x6006,
    ErrMachineInfoCheck = 0x6007,
    ErrRegistryCheck = 0x6008,
    ErrVPNConfigError = 0x7001,
    ErrSystemLibraryError = 0xA001,
};

// The code's constant name; "UNKNOWN ERROR CODE" for any other value, 0 included.
const char* HangUpErrorCodeString(uint32_t a_code);
const char* const kUnknownErrorCode = "UNKNOWN ERROR CODE";

} // namespace HangupErrors

// The text forms of a code: signed decimal for the hang-up URL, unsigned for "VC_HANGUP_CODE".
std::string hangupCodeForUrl(uint32_t a_code);
std::string hangupCodeForScript(uint32_t a_code);

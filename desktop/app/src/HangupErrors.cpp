#include <deskgate/HangupErrors.h>

namespace HangupErrors {

const char* HangUpErrorCodeString(uint32_t a_code)
{
    switch (a_code) {
    case ErrUserInitiated:
        return "ErrUserInitiated";
    case ErrMDMInitiated:
        return "ErrMDMInitiated";
    case ErrTimeout:
        return "ErrTimeout";
    case ErrNetwork:
        return "ErrNetwork";
    case ErrCertificate:
        return "ErrCertificate";
    case ErrOutOfCompliance:
        return "ErrOutOfCompliance";
    case ErrConfiguration:
        return "ErrConfiguration";
    case ErrLocAwareness:
        return "ErrLocAwareness";
    case ErrInstallation:
        return "ErrInstallation";
    case ErrSystem:
        return "ErrSystem";
    case ErrSystemSleep:
        return "ErrSystemSleep";
    case ErrDNSResolutionChanged:
        return "ErrDNSResolutionChanged";
    case ErrNoInternetConnectivity:
        return "ErrNoInternetConnectivity";
    case ErrCaptivePortalDetected:
        return "ErrCaptivePortalDetected";
    case ErrHTTPConnectionError:
        return "ErrHTTPConnectionError";
    case ErrHTTPBadResponse:
        return "ErrHTTPBadResponse";
    case ErrHTTPResponseHuge:
        return "ErrHTTPResponseHuge";
    case ErrInvalidSession:
        return "ErrInvalidSession";
    case ErrExpiredSession:
        return "ErrExpiredSession";
    case ErrFileCheck:
        return "ErrFileCheck";
    case ErrProcessCheck:
        return "ErrProcessCheck";
    case ErrOesisCheck:
        return "ErrOesisCheck";
    case ErrMachineCertCheck:
        return "ErrMachineCertCheck";
    case ErrMachineInfoCheck:
        return "ErrMachineInfoCheck";
    case ErrRegistryCheck:
        return "ErrRegistryCheck";
    case ErrVPNConfigError:
        return "ErrVPNConfigError";
    case ErrSystemLibraryError:
        return "ErrSystemLibraryError";
    default:
        return kUnknownErrorCode;
    }
}

} // namespace HangupErrors

std::string hangupCodeForUrl(uint32_t a_code)
{
    return std::to_string(static_cast<int32_t>(a_code));
}

std::string hangupCodeForScript(uint32_t a_code)
{
    return std::to_string(a_code);
}

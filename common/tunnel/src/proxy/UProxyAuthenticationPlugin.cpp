// The Basic and NTLM proxy authentication plug-ins.
#include <tunnel/UProxyAuthenticationPlugin.h>

#include <base/CArray.h>
#include <base/CRFCBase64.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UHTTPHeader.h>

#include <cstring>
#include <vector>

UIProxyAuthenticationPlugin::~UIProxyAuthenticationPlugin()
{
    CleanString(m_strPassword);
    CleanString(m_strUser);
}

bool UIProxyAuthenticationPlugin::setCredentials(const char* a_pszUser, const char* a_pszDomain,
                                                 const char* a_pszPassword)
{
    m_strUser = a_pszUser != nullptr ? a_pszUser : "";
    m_strDomain = a_pszDomain != nullptr ? a_pszDomain : "";
    CleanString(m_strPassword);
    m_strPassword = a_pszPassword != nullptr ? a_pszPassword : "";
    m_bInProgress = false;
    return true;
}

CString UBasicProxyAuthenticationPlugin::getProxyAuthorization(const char*, const char*, UHTTPHeader*)
{
    CString strPassword;
    UCryptedString::DecryptString(m_strPassword, strPassword);
    CString strPair = m_strUser;
    strPair += ":";
    strPair += strPassword;
    CleanString(strPassword);
    m_strUser.Empty();
    CleanString(m_strPassword);
    m_strDomain.Empty();
    CString strValue = "Basic ";
    strValue += CRFCBase64::Encode(strPair);
    CleanString(strPair);
    UCryptedString::EncryptString(strValue);
    return strValue;
}

UNTLMProxyAuthenticationPlugin::~UNTLMProxyAuthenticationPlugin()
{
    if (m_generator != nullptr)
        NtlmGeneratorRelease(m_generator);
    m_generator = nullptr;
    m_bInProgress = false;
}

bool UNTLMProxyAuthenticationPlugin::setCredentials(const char* a_pszUser, const char* a_pszDomain,
                                                    const char* a_pszPassword)
{
    m_bInProgress = false;
    UIProxyAuthenticationPlugin::setCredentials(a_pszUser, a_pszDomain, a_pszPassword);
    m_bInProgress = false;
    return true;
}

int UNTLMProxyAuthenticationPlugin::InitPackage()
{
    if (m_generator != nullptr)
        NtlmGeneratorRelease(m_generator);
    m_generator = nullptr;
    const OSStatus nStatus = NtlmGeneratorCreate(GENERATOR_SELECTOR, &m_generator);
    if (nStatus != 0) {
        ULOG(LOGLEVEL_ERROR, "%1, %2", "Failed to create NTLM generator", static_cast<int>(nStatus));
        m_generator = nullptr;
        return -1;
    }
    return 0;
}

CString UNTLMProxyAuthenticationPlugin::getProxyAuthorization(const char* a_pszHost, const char* a_pszRealm,
                                                              UHTTPHeader* a_pHeader)
{
    CString strResult;
    uGuarded("UNTLMProxyAuthenticationPlugin::getProxyAuthorization() - EXCEPTION", [&] {
        if (InitPackage() == -1)
            UTHROW(-1, "EXCEPTION - %s",
                   "UNTLMProxyAuthenticationPlugin::getProxyAuthorization() - InitPackage failure");
        strResult = DoAuthentication(a_pszHost, a_pszRealm, a_pHeader);
    });
    return strResult;
}

int UNTLMProxyAuthenticationPlugin::GenClientContext(const unsigned char* a_pIn, unsigned a_nIn, unsigned char* a_pOut,
                                                     unsigned& a_rnOut)
{
    CFDataRef message = nullptr;
    OSStatus nStatus = -1;
    if (m_bInProgress) {
        CFDataRef challenge = CFDataCreate(kCFAllocatorDefault, a_pIn, static_cast<CFIndex>(a_nIn));
        if (challenge == nullptr) {
            ULOG(LOGLEVEL_ERROR, "%1", "Cannot create CFData Object");
        } else {
            CString strPassword;
            UCryptedString::DecryptString(m_strPassword, strPassword);
            auto text = [](const CString& s) {
                return CFStringCreateWithBytesNoCopy(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.GetString()),
                                                     s.GetLength(), CFStringGetSystemEncoding(), false,
                                                     kCFAllocatorNull);
            };
            CFStringRef domain = text(m_strDomain);
            CFStringRef user = text(m_strUser);
            CFStringRef password = text(strPassword);
            nStatus = NtlmCreateClientResponse(m_generator, challenge, domain, user, password, &message);
            CFRelease(challenge);
            CFRelease(domain);
            CFRelease(user);
            CFRelease(password);
            CleanString(strPassword);
            m_bInProgress = false;
        }
    } else {
        nStatus = NtlmCreateClientRequest(m_generator, &message);
        m_bInProgress = false;
    }
    if (nStatus == 0 && message != nullptr) {
        const auto nLength = static_cast<unsigned>(CFDataGetLength(message));
        int nResult = -1;
        if (nLength > a_rnOut) {
            ULOG(LOGLEVEL_ERROR, "%1, %2", "Request to server is bigger than allowed", nLength);
        } else {
            memcpy(a_pOut, CFDataGetBytePtr(message), nLength);
            a_rnOut = nLength;
            m_bInProgress = true;
            nResult = 0;
        }
        CFRelease(message);
        return nResult;
    }
    if (message != nullptr)
        CFRelease(message);
    ULOG(LOGLEVEL_ERROR, "%1", "Failed to create ntlm client request/response");
    m_bInProgress = false;
    return -1;
}

CString UNTLMProxyAuthenticationPlugin::DoAuthentication(const char*, const char*, UHTTPHeader* a_pHeader)
{
    CString strResult;
    uGuarded("UNTLMProxyAuthenticationPlugin::DoAuthentication() - EXCEPTION", [&] {
        std::vector<unsigned char> out(m_cbMaxMessage + 512);
        unsigned nOut = m_cbMaxMessage;
        if (m_bInProgress) {
            CString strValue;
            if (a_pHeader != nullptr)
                a_pHeader->GetValue("Proxy-Authenticate", strValue);
            strValue.TrimLeft();
            strValue.TrimRight();
            const int nBlank = strValue.Find(' ');
            if (nBlank < 0) {
                m_bInProgress = false;
                UTHROW(-1, "EXCEPTION - %s",
                       "UNTLMProxyAuthenticationPlugin::DoAuthentication() - Wrong header from server");
            }
            CString strChallenge = strValue.Mid(nBlank + 1);
            strChallenge.TrimLeft();
            strChallenge.TrimRight();
            CArray<unsigned char, unsigned char> challenge;
            if (CRFCBase64::DecodeStrict(strChallenge, challenge) <= 0) {
                m_bInProgress = false;
                UTHROW(-1, "EXCEPTION - %s",
                       "UNTLMProxyAuthenticationPlugin::DoAuthentication() - Wrong header from server");
            }
            if (GenClientContext(challenge.GetData(), static_cast<unsigned>(challenge.GetSize()), out.data(), nOut) ==
                -1) {
                m_bInProgress = false;
                UTHROW(-1, "EXCEPTION - %s",
                       "UNTLMProxyAuthenticationPlugin::DoAuthentication() - GenClientContext II failure");
            }
        } else if (GenClientContext(nullptr, 0, out.data(), nOut) == -1) {
            m_bInProgress = false;
            UTHROW(-1, "EXCEPTION - %s",
                   "UNTLMProxyAuthenticationPlugin::DoAuthentication() - GenClientContext failure");
        }
        strResult = "NTLM ";
        strResult += CRFCBase64::Encode(out.data(), static_cast<int>(nOut));
        UCryptedString::EncryptString(strResult);
    });
    return strResult;
}

UIProxyAuthenticationPlugin* CreateProxyAuthenticationPlugin(const char* a_pszScheme)
{
    if (a_pszScheme == nullptr)
        return nullptr;
    if (strcmp(a_pszScheme, "NTLM") == 0)
        return new UNTLMProxyAuthenticationPlugin();
    if (strcmp(a_pszScheme, "BASIC") == 0)
        return new UBasicProxyAuthenticationPlugin();
    return nullptr;
}

// What the TLS and DTLS channels do alike to check a gateway and to report a session (internal).
#pragma once

#include <base/CString.h>

#include <openssl/ssl.h>

class IUChannel;
class IUEventHandler;
class UPropertyList;

// Trust for the gateway's certificate: the system's CA store plus the CA file and folder that
// the host program names and the CA certificates it hands over as text (event 40); failures to
// load are logged, the check itself is not weakened. Loading the system's store costs tens of
// milliseconds, so each store is loaded once per process for each answer of the host, and every
// context (a reconnection's too) shares it.
X509_STORE* uTLSTrustStore(IUEventHandler* a_pHandler);
void uTLSLoadTrust(SSL_CTX* a_pContext, IUEventHandler* a_pHandler);
// Frees the shared stores (at exit, before OpenSSL's own clean-up).
void uTLSReleaseTrustStores();

// The name the gateway's certificate must carry: an address literal is checked as an address
// and never sent as SNI; a host name is checked and sent as SNI.
void uTLSExpectName(SSL* a_pSSL, const CString& a_strName);

// The verdict of the verification callback. A certificate OpenSSL accepted passes (at the leaf
// only with a name to check); otherwise event 1 asks the handler, and only its explicit trust
// (result 0, verdict 1) lets it through. → 1 accepted, 0 refused with a_nRefusal (39, or 40 for
// a name mismatch the handler did not answer) and a_strError set.
int uTLSVerifyVerdict(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext, const CString& a_strName,
                      IUEventHandler* a_pHandler, IUChannel* a_pChannel, int& a_nRefusal, CString& a_strError);

// The session's protocol, cipher strength and the key-exchange, cipher and hash names as the
// "TunnelTransportSecurity..." properties; nothing without a session.
void uTLSReportSession(SSL* a_pSSL, UPropertyList& a_properties);

// CFNetwork's NTLM generator: the client side of the NTLM handshake (MS-NLMP), NTLMv2 only.
// NtlmCreateClientRequest gives the NEGOTIATE message, NtlmCreateClientResponse the AUTHENTICATE
// message for the server's CHALLENGE (the peer's input: every offset and length is checked).
// MD4 comes from OpenSSL's legacy provider in a library context of the generator's own, so the
// process's default context (and its TLS) is left as it is.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <string>
#include <vector>

typedef SInt32 OSStatus;
typedef struct NtlmGenerator* NtlmGeneratorRef;
typedef uint32_t NLTMGeneratorType; // which versions to accept; only NTLMv2 is spoken

enum : OSStatus {
    kNtlmNoErr = 0,
    kNtlmParamErr = -50,      // a null argument
    kNtlmProtocolErr = -9810, // a CHALLENGE that is no valid message
    kNtlmInternalErr = -9812, // the crypto library failed
};

OSStatus NtlmGeneratorCreate(NLTMGeneratorType a_nWhich, NtlmGeneratorRef* a_pGenerator);
OSStatus NtlmCreateClientRequest(NtlmGeneratorRef a_generator, CFDataRef* a_pRequest);
OSStatus NtlmCreateClientResponse(NtlmGeneratorRef a_generator, CFDataRef a_challenge, CFStringRef a_domain,
                                  CFStringRef a_user, CFStringRef a_password, CFDataRef* a_pResponse);
void NtlmGeneratorRelease(NtlmGeneratorRef a_generator);

// The NTLMv2 formulas, for the generator and its tests.
namespace ntlm {
using Bytes = std::vector<unsigned char>;
Bytes utf16le(const std::string& a_utf8);
// HMAC_MD5(MD4(UTF-16LE(password)), UTF-16LE(upper-case(user) + domain)); empty on failure.
Bytes ntowfv2(const std::string& a_user, const std::string& a_domain, const std::string& a_password);
// NTProofStr and the NtChallengeResponse (NTProofStr || temp) for the given client data.
bool ntResponse(const Bytes& a_key, const Bytes& a_serverChallenge, const Bytes& a_clientChallenge,
                const Bytes& a_timestamp, const Bytes& a_targetInfo, Bytes& a_proof, Bytes& a_response);
// HMAC_MD5(key, server challenge || client challenge) || client challenge.
bool lmResponse(const Bytes& a_key, const Bytes& a_serverChallenge, const Bytes& a_clientChallenge, Bytes& a_response);
} // namespace ntlm

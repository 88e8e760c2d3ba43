// Code signatures on Linux. A program's signature is a detached CMS signature (DER, the image
// as binary content: `openssl cms -sign -binary -outform DER`) in "<executable>.sig" beside the
// executable. A requirement names the trust anchors (PEM) the signer's chain must end in and the
// team identifier that the signing (leaf) certificate's subject organisational unit must hold;
// the leaf must also be meant for code signing (extended key usage codeSigning).
//
// A running process is checked on what it runs: the caller opens the image through
// /proc/PID/exe (the file the process was started from, even after its path was renamed over)
// and hands that descriptor in; only the signature is found by path. Results are the Security
// framework's codes with a description for the log. Nothing here keeps global state.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace codesign {

enum : int {
    errSecSuccess = 0,
    errSecCSUnsigned = -67062,        // "code object is not signed at all"
    errSecCSSignatureFailed = -67061, // "invalid signature (code or signature have been modified)"
    errSecCSReqFailed = -67050,       // "code failed to satisfy specified code requirement(s)"
    errSecCSReqInvalid = -67052,      // "invalid or corrupted code requirement(s)"
    errSecCSStaticCodeNotFound = -67068,
};

inline constexpr size_t kMaxSignatureSize = 1 << 20;
inline constexpr char kSignatureSuffix[] = ".sig";

class Requirement {
public:
    // → errSecSuccess with the requirement in a_out, or errSecCSReqInvalid (no usable anchor in
    // the PEM text, an empty team identifier) with the reason in a_strError.
    static int Compile(const std::string& a_strAnchorsPem, const std::string& a_strTeamId,
                       std::unique_ptr<Requirement>& a_out, std::string& a_strError);
    ~Requirement();
    Requirement(const Requirement&) = delete;
    Requirement& operator=(const Requirement&) = delete;

    struct Impl;
    const Impl& impl() const { return *m_pImpl; }

private:
    explicit Requirement(std::unique_ptr<Impl> a_pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

class StaticCode {
public:
    // Takes ownership of a_nImageFd (an image opened for reading; closed by the destructor) and
    // remembers a_strPath, the executable's path, for finding its signature. → errSecSuccess, or
    // errSecCSStaticCodeNotFound for a negative descriptor or an empty path.
    static int Create(int a_nImageFd, const std::string& a_strPath, std::unique_ptr<StaticCode>& a_out);
    ~StaticCode();
    StaticCode(const StaticCode&) = delete;
    StaticCode& operator=(const StaticCode&) = delete;

    // Reads "<path>.sig" (not through a link, a regular file of at most kMaxSignatureSize bytes)
    // and checks it over the whole image, then the signer against the requirement.
    // → errSecSuccess; errSecCSUnsigned (no signature file), errSecCSSignatureFailed (not a
    // signature of this image), errSecCSReqFailed (chain, team or key usage), each with the
    // description and detail in a_strError.
    int CheckValidity(const Requirement& a_req, std::string& a_strError) const;

private:
    StaticCode(int a_nFd, std::string a_strPath) : m_nFd(a_nFd), m_strPath(std::move(a_strPath)) {}
    int m_nFd;
    std::string m_strPath;
};

// The description of a result code.
const char* ErrorDescription(int a_nCode);

} // namespace codesign

// Proof Key for Code Exchange (RFC 7636) and the library's random bytes. The bytes come from the
// system's generator (getrandom), not from a seeded engine whose outputs would reveal its later
// ones; concurrent draws are safe.
#pragma once

#include <string>

namespace oauth2 {

struct PKCE {
    std::string state;                 // 43 Base64url characters of 32 random bytes
    std::string code_verifier;         // 43 more
    std::string code_challenge;        // S256 of the verifier
    std::string code_challenge_method; // "S256"

    PKCE();
    void generate_key();
    void generate_state();
};

class random_char_generator {
public:
    random_char_generator() = default;
    char generate_char();
};

char random_char();
std::string random(size_t a_count);
std::string random_base64(size_t a_count);
std::string code_challenge_sha256(const std::string& a_verifier);

} // namespace oauth2

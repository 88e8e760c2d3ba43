// Byte-level helpers: Base64 (standard and URL-safe), percent-encoding of query and form values,
// SHA-256 and hexadecimal text. Every helper takes and returns byte strings (any byte, zero
// included) and keeps no state.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oauth2 {

std::string base64_encode(const std::string& a_bytes); // RFC 4648 section 4, "=" padding, one line
std::string base64_decode(const std::string& a_text);  // empty for text that is not Base64
std::string base64_remove_padding(const std::string& a_text);
std::string base64_to_base64url(const std::string& a_text);
std::string base64_urlencode_no_padding(const std::string& a_bytes);

// Keeps only A-Z, a-z and 0-9; every other byte becomes "%XX" (upper-case digits).
std::vector<char> URLEncode_impl(const char* a_pBytes, size_t a_nLength);
std::string URLEncode(const std::string& a_bytes);
std::string URLDecode(const std::string& a_text);

std::string sha256_digest(const std::string& a_bytes); // 32 bytes
std::string to_hex_stirng(const std::string& a_bytes); // lower case, two digits a byte
std::string sha256(const std::string& a_bytes);        // 64 hexadecimal characters
int32_t INT64ToINT32(uint64_t a_value);                // the low 32 bits

// Base64 over a platform data object: a new object that the caller releases, or null for a null
// object and for data that is not Base64 (decoding).
CFDataRef b64(bool a_bEncode, CFDataRef a_data);
CFDataRef b64encode(CFDataRef a_data);
CFDataRef b64decode(CFDataRef a_data);

} // namespace oauth2

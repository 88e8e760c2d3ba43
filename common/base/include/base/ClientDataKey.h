// The 64-byte key under which client data is signed (HMAC-MD5) for the gateway. The same bytes
// serve every program that signs client data; they are a secret of the build and never reach a
// log, a window or a file.
#pragma once

inline constexpr unsigned CLIENT_DATA_KEY_LENGTH = 64;

// The key's bytes (CLIENT_DATA_KEY_LENGTH of them), static storage.
const unsigned char* GetClientDataKey();

// The in-memory cipher of the desktop client: secrets it keeps while it runs (the saved logon
// password, the soft-token PIN) are encrypted under a random session key that lives only in
// locked memory, from Init (start-up, main thread) to Shutdown (exit). Callers that need data to
// outlive the run pass their own key (16, 24 or 32 bytes).
//
// AES-CBC, PKCS#7 padding, zero initialisation vector; ciphertext as Base64 text without line
// breaks and nothing else. Results "nil" are null QString / null QByteArray. Plain text comes in
// as a buffer the caller owns and wipes; plain text goes out as a buffer of its own (not shared),
// for the caller to wipe with SecureZeroMemory. No exception leaves these functions; failures
// are logged at level 1 and give nil. Any thread may encrypt and decrypt between Init and
// Shutdown.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// Writes a_nCount zero bytes one at a time through a volatile access; returns a_p.
void* SecureZeroMemory(void* a_p, size_t a_nCount);
// The whole buffer (it must not be shared with another QByteArray, or only this copy is wiped).
void SecureZeroMemory(QByteArray& a_data);

class Crypto {
public:
    Crypto() = delete;

    static void Init();     // creates the session key unless it exists
    static void Shutdown(); // wipes and releases it
    static bool HasSessionKey();

    static QString EncryptData(const QByteArray& a_plain);
    static QString EncryptData(const QByteArray& a_plain, const QByteArray& a_key);
    static QByteArray DecryptData(const QByteArray& a_cipher);
    static QByteArray DecryptData(const QByteArray& a_cipher, const QByteArray& a_key);
    static QByteArray DecryptDataString(const QString& a_base64);
    static QByteArray DecryptDataString(const QString& a_base64, const QByteArray& a_key);
    // The decrypted text as UTF-8, or "" (never null) when there is nothing to decrypt or it fails.
    static QString DecryptString(const QString& a_base64);
};

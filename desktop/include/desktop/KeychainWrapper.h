// One generic password per gateway in the user's keychain, by account and service (the desktop
// client uses the host and "VaroClient:<host>"), with keychain status codes turned into errors
// of the domain KeychainWrapperErrorDomain (code: the status; -1 "Invalid parameter" for an empty
// argument). Class operations only; no state. The optional error is cleared on entry and filled
// on failure. Nothing here logs or shows a password.
#pragma once

#include <desktop/UserPreference.h>

#include <QByteArray>
#include <QString>

#include <optional>

extern const char* const KeychainWrapperErrorDomain; // "KeychainWrapperErrorDomain"

class KeychainWrapper {
public:
    KeychainWrapper() = delete;

    // Stores the password, replacing one already stored for the account and service.
    static bool addPassword(const QString& a_password, const QString& a_account, const QString& a_service,
                            std::optional<NSError>* a_error = nullptr);
    // The password's bytes (a buffer of its own for the caller to wipe), or null; a missing
    // item gives the status -25300.
    static QByteArray getPasswordForAccount(const QString& a_account, const QString& a_service,
                                            std::optional<NSError>* a_error = nullptr);
    static bool deletePasswordForAccount(const QString& a_account, const QString& a_service,
                                         std::optional<NSError>* a_error = nullptr);

    static QString stringForError(int a_nStatus);
    static void setErrorStatus(int a_nStatus, std::optional<NSError>* a_error);
    static void setErrorStatus(int a_nStatus, const QString& a_message, std::optional<NSError>* a_error);
};

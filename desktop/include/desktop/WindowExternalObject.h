// The values the gateway's logon pages see as window.external, kept per gateway host in memory:
// user name, password (always encrypted by the in-memory cipher), automatic logon, the
// save-password choice, and the RSA soft token's PIN, state, error and codes. The profile's
// password policy decides where a password may live: nowhere, in memory for the policy's timeout
// (expired by a pass every 5 s), or on disk (the keychain is the session controller's; with
// Touch ID the page gets a disk-mode password only after the user confirmed).
//
// Secrets (password, PIN, token code) are read and written only for pages of the current
// gateway's origin: the page bridge (LogonPageBridge) passes a_trusted = false for any other
// frame, which then reads "" and writes nothing. Main thread; the host table has its own lock.
#pragma once

#include <desktop/Profile.h>

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

// What the bridge asks of the desktop client model (a subset of the model's protocol, with the
// same signatures, so the model serves it as it is): its always-connected mode, the selected
// server item and the two profiles (either may be missing).
class WindowExternalModelProtocol {
public:
    virtual bool alwaysConnectedModeEnabled() const = 0;
    virtual std::shared_ptr<ProfileServerItem> currentServer() const = 0;
    virtual std::shared_ptr<Profile> _userProfile() const = 0;
    virtual std::shared_ptr<Profile> _serverProfile() const = 0;

protected:
    ~WindowExternalModelProtocol() = default;
};

class WindowExternalProtocol {
public:
    virtual void WebLogonNotifyUser() = 0;
    virtual void WebLogonResetSession() = 0;
    virtual void WebLogonClearSession() = 0;
    virtual void WebLogonAuthFailure() = 0;
    virtual void WebLogonLocalAuthRequired() = 0;
    // -1 not asked yet, 0 confirmation under way, 1 confirmed, 2 refused or failed.
    virtual int getLocalAuthCurrentState() = 0;

protected:
    ~WindowExternalProtocol() = default;
};

// The keys of a host's settings.
extern const char* const kWebLogonUserName;              // "WebLogonUserName"
extern const char* const kWebLogonEncryptedPassword;     // "WebLogonEncryptedPassword"
extern const char* const kPasswordCreationDate;          // "PasswordCreationDate"
extern const char* const kPasswordTimeOut;               // "PasswordTimeOut"
extern const char* const kWebLogonAutoLogon;             // "WebLogonAutoLogon"
extern const char* const kWebLogonSavePasswordChecked;   // "WebLogonSavePasswordChecked"
extern const char* const kWebLogonSavePasswordAvailable; // "WebLogonSavePasswordAvailable"
extern const char* const kWebLogonSoftTokenPIN;          // "WebLogonSoftTokenPIN"
extern const char* const kWebLogonSoftTokenState;        // "WebLogonSoftTokenState"
extern const char* const kWebLogonSoftTokenError;        // "WebLogonSoftTokenError"

inline constexpr int kWebLogonMaxUserName = 1023;
inline constexpr int kWebLogonMaxPassword = 1023;
inline constexpr int kWebLogonMaxEncryptedPassword = 4095;
inline constexpr int kPasswordExpiryIntervalMs = 5000;

class WindowExternalObject : public QObject {
public:
    using Clock = std::function<QDateTime()>;
    // (state, PIN) → code; throws RSASoftToken::RSASoftTokenException.
    using SoftTokenCode = std::function<std::string(const std::string& a_state, const std::string& a_pin)>;

    WindowExternalObject();
    ~WindowExternalObject() override;

    // Not owned; the session controller keeps both alive as long as the bridge.
    void setModel(WindowExternalModelProtocol* a_model) { m_model = a_model; }
    WindowExternalModelProtocol* model() const { return m_model; }
    void setDelegate(WindowExternalProtocol* a_delegate) { m_delegate = a_delegate; }
    WindowExternalProtocol* delegate() const { return m_delegate; }

    void setCurrentHost(const QString& a_host);
    QString currentHost() const;
    QString getUsernameForCurrentServer() const;

    void setObject(const QVariant& a_value, const QString& a_key);
    QVariant objectForKey(const QString& a_key) const;

    QString webLogonEncryptedPassword() const;
    void setWebLogonEncryptedPassword(const QString& a_value);
    bool allowSavePasswordToDiskOrMemory() const { return m_allowSavePasswordToDiskOrMemory; }
    void setAllowSavePasswordToDiskOrMemory(bool a_allow) { m_allowSavePasswordToDiskOrMemory = a_allow; }
    bool allowSavePasswordToMemory() const { return m_allowSavePasswordToMemory; }
    bool isBiometricLocalAuthSupported() const;
    void cleanExpiredPasswords();

    // The page's properties; a_trusted: the asking frame has the gateway's origin.
    QString webLogonUserName() const;
    void setWebLogonUserName(const QString& a_name);
    QString webLogonPassword(bool a_trusted);
    void setWebLogonPassword(const QString& a_password, bool a_trusted);
    int webLogonAutoLogon();
    void setWebLogonAutoLogon(int a_value) { setObject(a_value, QString::fromLatin1(kWebLogonAutoLogon)); }
    int webLogonSavePasswordChecked() const;
    void setWebLogonSavePasswordChecked(int a_value)
    {
        setObject(a_value, QString::fromLatin1(kWebLogonSavePasswordChecked));
    }
    int webLogonSavePasswordAvailable() const;
    void setWebLogonSavePasswordAvailable(int a_value)
    {
        setObject(a_value, QString::fromLatin1(kWebLogonSavePasswordAvailable));
    }
    QString webLogonSoftTokenPasscode(bool a_trusted);
    QString webLogonSoftTokenPIN(bool a_trusted) const;
    void setWebLogonSoftTokenPIN(const QString& a_pin, bool a_trusted);
    QString webLogonSoftTokenState() const;
    void setWebLogonSoftTokenState(const QString& a_state);
    QString webLogonSoftTokenError();
    void setWebLogonSoftTokenError(const QString& a_error);
    static QString webLogonSoftTokenSupport() { return QStringLiteral("YES"); }

    // The page's methods.
    void webLogonNotifyUser();
    void webLogonClearSession();
    void webLogonResetSession();
    void webLogonOnAuthFailure();
    void webLogonLogonDenied(const QString& a_message);

    // Tests: the clock of the password dates, the soft token, the expiry timer.
    void setClock(Clock a_clock) { m_clock = std::move(a_clock); }
    void setSoftTokenCode(SoftTokenCode a_code) { m_softTokenCode = std::move(a_code); }
    const QTimer& expiryTimer() const { return m_timer; }

private:
    std::shared_ptr<Profile> policyProfile() const;
    int flag(const char* a_key) const;

    WindowExternalModelProtocol* m_model = nullptr;
    WindowExternalProtocol* m_delegate = nullptr;
    mutable std::recursive_mutex m_lock; // the host table
    QMap<QString, QVariantMap> m_dictHostSettings;
    QString m_currentHost;
    bool m_allowSavePasswordToDiskOrMemory = false;
    bool m_allowSavePasswordToMemory = false;
    QTimer m_timer;
    Clock m_clock;
    SoftTokenCode m_softTokenCode;
};

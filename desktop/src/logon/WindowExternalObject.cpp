#include <desktop/WindowExternalObject.h>

#include <desktop/Crypto.h>

#include <services/RSASoftToken.h>

#include <base/UErrorLog.h>

#include <LocalAuthentication/LocalAuthentication.h>

const char* const kWebLogonUserName = "WebLogonUserName";
const char* const kWebLogonEncryptedPassword = "WebLogonEncryptedPassword";
const char* const kPasswordCreationDate = "PasswordCreationDate";
const char* const kPasswordTimeOut = "PasswordTimeOut";
const char* const kWebLogonAutoLogon = "WebLogonAutoLogon";
const char* const kWebLogonSavePasswordChecked = "WebLogonSavePasswordChecked";
const char* const kWebLogonSavePasswordAvailable = "WebLogonSavePasswordAvailable";
const char* const kWebLogonSoftTokenPIN = "WebLogonSoftTokenPIN";
const char* const kWebLogonSoftTokenState = "WebLogonSoftTokenState";
const char* const kWebLogonSoftTokenError = "WebLogonSoftTokenError";

namespace {

QString key(const char* a_key)
{
    return QString::fromLatin1(a_key);
}

// Decrypted bytes as text, the bytes wiped.
QString decryptToText(const QString& a_cipher)
{
    if (a_cipher.isEmpty())
        return QStringLiteral("");
    QByteArray plain = Crypto::DecryptDataString(a_cipher);
    QString text = QString::fromUtf8(plain);
    SecureZeroMemory(plain);
    return text;
}

QString encryptText(const QString& a_text)
{
    QByteArray plain = a_text.toUtf8();
    QString cipher = Crypto::EncryptData(plain);
    SecureZeroMemory(plain);
    return cipher;
}

} // namespace

WindowExternalObject::WindowExternalObject()
    : m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_softTokenCode([](const std::string& a_state, const std::string& a_pin) {
          std::string code;
          int64_t expiry = 0;
          RSASoftToken::GetCodeWithStateVaro(a_state, code, expiry, a_pin, "");
          return code;
      })
{
    m_timer.setInterval(kPasswordExpiryIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { cleanExpiredPasswords(); });
    m_timer.start();
}

WindowExternalObject::~WindowExternalObject()
{
    m_timer.stop();
}

std::shared_ptr<Profile> WindowExternalObject::policyProfile() const
{
    if (!m_model)
        return nullptr;
    std::shared_ptr<Profile> server = m_model->_serverProfile();
    if (server && server->profileSession && server->profileSession->limited)
        return server;
    return m_model->_userProfile();
}

void WindowExternalObject::setCurrentHost(const QString& a_host)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_currentHost = a_host;
    if (!m_dictHostSettings.contains(a_host))
        m_dictHostSettings.insert(
            a_host, QVariantMap{{key(kWebLogonEncryptedPassword), QStringLiteral("")}, {key(kWebLogonAutoLogon), 0}});
    const std::shared_ptr<Profile> profile = policyProfile();
    const std::shared_ptr<ProfileSessionItem> session = profile ? profile->profileSession.load() : nullptr;
    m_allowSavePasswordToDiskOrMemory = session && session->savePassword;
    const bool diskMode =
        m_allowSavePasswordToDiskOrMemory && session->passwordPolicyMode == ProfileSessionStatePolicyModeDisk;
    QVariantMap& settings = m_dictHostSettings[a_host];
    if (diskMode || !m_allowSavePasswordToDiskOrMemory) {
        if (!settings.value(key(kWebLogonEncryptedPassword)).toString().isEmpty())
            settings.insert(key(kWebLogonEncryptedPassword), QStringLiteral(""));
        settings.remove(key(kPasswordCreationDate));
        settings.remove(key(kPasswordTimeOut));
        m_allowSavePasswordToMemory = false;
    } else {
        m_allowSavePasswordToMemory = true;
        settings.insert(key(kPasswordTimeOut), session->passwordPolicyTimeOut * 60);
    }
    settings.insert(key(kWebLogonSavePasswordAvailable), diskMode ? 1 : 0);
    setWebLogonUserName(getUsernameForCurrentServer());
    const std::shared_ptr<ProfileServerItem> current = m_model ? m_model->currentServer() : nullptr;
    settings.insert(key(kWebLogonSavePasswordChecked), current && current->showSavePasswordCheckbox() ? 1 : 0);
}

QString WindowExternalObject::currentHost() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_currentHost;
}

QString WindowExternalObject::getUsernameForCurrentServer() const
{
    const std::shared_ptr<ProfileServerItem> current = m_model ? m_model->currentServer() : nullptr;
    if (!current)
        return QString();
    const std::shared_ptr<Profile> user = m_model->_userProfile();
    if (m_model->alwaysConnectedModeEnabled() && user) {
        for (const auto& item : user->servers())
            if (item && item->addressText() == current->addressText() && item->alias() == current->alias())
                return item->username();
    }
    return current->username();
}

void WindowExternalObject::setObject(const QVariant& a_value, const QString& a_key)
{
    if (a_value.isNull())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_dictHostSettings.find(m_currentHost);
    if (it != m_dictHostSettings.end())
        it->insert(a_key, a_value);
}

QVariant WindowExternalObject::objectForKey(const QString& a_key) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_dictHostSettings.find(m_currentHost);
    return it == m_dictHostSettings.end() ? QVariant() : it->value(a_key);
}

int WindowExternalObject::flag(const char* a_key) const
{
    return objectForKey(key(a_key)).toInt();
}

QString WindowExternalObject::webLogonEncryptedPassword() const
{
    return objectForKey(key(kWebLogonEncryptedPassword)).toString();
}

void WindowExternalObject::setWebLogonEncryptedPassword(const QString& a_value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_allowSavePasswordToMemory && !a_value.isEmpty() && a_value != webLogonEncryptedPassword())
        setObject(m_clock(), key(kPasswordCreationDate));
    if (!a_value.isNull() && a_value.size() <= kWebLogonMaxEncryptedPassword)
        setObject(a_value, key(kWebLogonEncryptedPassword));
}

bool WindowExternalObject::isBiometricLocalAuthSupported() const
{
    LAContext context;
    int error = 0;
    if (context.canEvaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error))
        return true;
    if (error == LAErrorBiometryLockout) {
        ULOG_FN(2, "-[WindowExternalObject isBiometricLocalAuthSupported]",
                "User is locked out of Touch ID, Device password needed");
        return true;
    }
    return false;
}

void WindowExternalObject::cleanExpiredPasswords()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const QDateTime now = m_clock();
    for (QVariantMap& settings : m_dictHostSettings) {
        const bool hasDate = settings.contains(key(kPasswordCreationDate));
        const bool hasTimeOut = settings.contains(key(kPasswordTimeOut));
        if (hasDate && hasTimeOut) {
            const qint64 elapsed = settings.value(key(kPasswordCreationDate)).toDateTime().secsTo(now);
            if (elapsed >= settings.value(key(kPasswordTimeOut)).toLongLong()) {
                settings.remove(key(kPasswordCreationDate));
                settings.insert(key(kWebLogonEncryptedPassword), QStringLiteral(""));
            }
        } else if (hasDate) {
            ULOG_FN(2, "-[WindowExternalObject cleanExpiredPasswords:]",
                    "Cleaning pasword, Password expiration time is missed in dictionary");
            settings.remove(key(kPasswordCreationDate));
            settings.insert(key(kWebLogonEncryptedPassword), QStringLiteral(""));
            settings.remove(key(kPasswordTimeOut));
        }
    }
}

QString WindowExternalObject::webLogonUserName() const
{
    const QString name = objectForKey(key(kWebLogonUserName)).toString();
    return name.isNull() ? QStringLiteral("") : name;
}

void WindowExternalObject::setWebLogonUserName(const QString& a_name)
{
    if (!a_name.isNull() && a_name.size() <= kWebLogonMaxUserName)
        setObject(a_name, key(kWebLogonUserName));
}

QString WindowExternalObject::webLogonPassword(bool a_trusted)
{
    const QString stored = webLogonEncryptedPassword();
    if (!a_trusted || stored.isEmpty() || !m_allowSavePasswordToDiskOrMemory)
        return QStringLiteral("");
    if (!m_allowSavePasswordToMemory && isBiometricLocalAuthSupported()) {
        const int state = m_delegate ? m_delegate->getLocalAuthCurrentState() : -1;
        if (state != 1) {
            if (state == -1 && m_delegate)
                m_delegate->WebLogonLocalAuthRequired();
            return QStringLiteral("");
        }
    }
    return Crypto::DecryptString(stored);
}

void WindowExternalObject::setWebLogonPassword(const QString& a_password, bool a_trusted)
{
    if (!a_trusted)
        return;
    if (m_allowSavePasswordToDiskOrMemory && !a_password.isEmpty() && a_password.size() <= kWebLogonMaxPassword)
        setWebLogonEncryptedPassword(encryptText(a_password));
    else
        setWebLogonEncryptedPassword(QStringLiteral(""));
}

int WindowExternalObject::webLogonAutoLogon()
{
    if (m_delegate && m_delegate->getLocalAuthCurrentState() == 0)
        return 0;
    const int stored = flag(kWebLogonAutoLogon);
    if (stored && !webLogonPassword(true).isEmpty() && !webLogonUserName().isEmpty())
        return stored;
    if (m_delegate)
        m_delegate->WebLogonNotifyUser();
    return 0;
}

int WindowExternalObject::webLogonSavePasswordChecked() const
{
    return flag(kWebLogonSavePasswordChecked);
}

int WindowExternalObject::webLogonSavePasswordAvailable() const
{
    return flag(kWebLogonSavePasswordAvailable);
}

QString WindowExternalObject::webLogonSoftTokenPIN(bool a_trusted) const
{
    if (!a_trusted)
        return QStringLiteral("");
    return decryptToText(objectForKey(key(kWebLogonSoftTokenPIN)).toString());
}

void WindowExternalObject::setWebLogonSoftTokenPIN(const QString& a_pin, bool a_trusted)
{
    if (!a_trusted)
        return;
    ULOG_FN(48, "-[WindowExternalObject setWebLogonSoftTokenPIN:]", "webLogonSoftTokenPIN set length, %1",
            a_pin.size());
    if (a_pin.isEmpty())
        return;
    setObject(encryptText(a_pin), key(kWebLogonSoftTokenPIN));
}

QString WindowExternalObject::webLogonSoftTokenPasscode(bool a_trusted)
{
    if (!a_trusted)
        return QStringLiteral("");
    QByteArray pin = webLogonSoftTokenPIN(true).toUtf8();
    std::string pinText(pin.constData(), static_cast<size_t>(pin.size()));
    SecureZeroMemory(pin);
    const QString state = objectForKey(key(kWebLogonSoftTokenState)).toString();
    std::string code;
    try {
        code = m_softTokenCode(state.toStdString(), pinText);
    } catch (const RSASoftToken::RSASoftTokenException& e) {
        ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject webLogonSoftTokenPasscode]", "WebLogonPasscode error, %1",
                e.what());
        setObject(QString::fromStdString(e.what()), key(kWebLogonSoftTokenError));
        code.clear();
    } catch (const std::exception& e) {
        // Loading failures and invalid PINs: reported to the page like the token's own errors.
        ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject webLogonSoftTokenPasscode]", "WebLogonPasscode error, %1",
                e.what());
        setObject(QString::fromStdString(e.what()), key(kWebLogonSoftTokenError));
        code.clear();
    }
    SecureZeroMemory(pinText.data(), pinText.size());
    setObject(QStringLiteral(""), key(kWebLogonSoftTokenPIN)); // a PIN serves one code
    if (code.empty())
        return QStringLiteral("");
    ULOG_FN(48, "-[WindowExternalObject webLogonSoftTokenPasscode]", "WebLogonPasscode passcode length=, %1",
            code.size());
    const QString result = QString::fromStdString(code);
    SecureZeroMemory(code.data(), code.size());
    return result;
}

QString WindowExternalObject::webLogonSoftTokenState() const
{
    const QString state = objectForKey(key(kWebLogonSoftTokenState)).toString();
    ULOG_FN(48, "-[WindowExternalObject webLogonSoftTokenState]", "webLogonSoftTokenState get, %1",
            createString(state));
    return state.isNull() ? QStringLiteral("") : state;
}

void WindowExternalObject::setWebLogonSoftTokenState(const QString& a_state)
{
    ULOG_FN(48, "-[WindowExternalObject setWebLogonSoftTokenState:]", "webLogonSoftTokenState set, %1",
            createString(a_state));
    setObject(a_state, key(kWebLogonSoftTokenState));
}

QString WindowExternalObject::webLogonSoftTokenError()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QString error = objectForKey(key(kWebLogonSoftTokenError)).toString();
    if (error.isNull())
        error = QStringLiteral("");
    ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject webLogonSoftTokenError]", "webLogonSoftTokenError get, %1",
            createString(error));
    setObject(QStringLiteral(""), key(kWebLogonSoftTokenError));
    return error;
}

void WindowExternalObject::setWebLogonSoftTokenError(const QString& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject setWebLogonSoftTokenError:]", "webLogonSoftTokenError set, %1",
            createString(a_error));
    setObject(a_error, key(kWebLogonSoftTokenError));
}

void WindowExternalObject::webLogonNotifyUser()
{
    ULOG_FN(48, "-[WindowExternalObject webLogonNotifyUser]", "WebLogonNotifyUser, WebLogonNotifyUser was called");
    if (m_delegate)
        m_delegate->WebLogonNotifyUser();
}

void WindowExternalObject::webLogonClearSession()
{
    ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject webLogonClearSession]",
            "WebLogonClearSession, WebLogonClearSession was called");
    if (m_delegate)
        m_delegate->WebLogonClearSession();
}

void WindowExternalObject::webLogonResetSession()
{
    ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject webLogonResetSession]",
            "WebLogonResetSession, WebLogonResetSession was called");
    if (m_delegate) {
        m_delegate->WebLogonClearSession();
        m_delegate->WebLogonResetSession();
    }
}

void WindowExternalObject::webLogonOnAuthFailure()
{
    ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject webLogonOnAuthFailure]",
            "WebLogonOnAuthFailure, ERROR! Authentication failed. Clearing session");
    setWebLogonEncryptedPassword(QStringLiteral(""));
    if (m_delegate)
        m_delegate->WebLogonAuthFailure();
}

void WindowExternalObject::webLogonLogonDenied(const QString& a_message)
{
    ULOG_FN(LOGLEVEL_ERROR, "-[WindowExternalObject webLogonLogonDenied:]",
            "WebLogonLogonDenied, ERROR! Logon denied. User interaction required, %1", createString(a_message));
    if (m_delegate)
        m_delegate->WebLogonNotifyUser();
}

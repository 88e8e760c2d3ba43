#include <desktop/KeychainWrapper.h>

#include <desktop/Crypto.h>

#include <Security/SecGenericPassword.h>

#include <strings.h>

const char* const KeychainWrapperErrorDomain = "KeychainWrapperErrorDomain";

namespace {

namespace kc = keychain::generic;

constexpr int kInvalidParameter = -1;

std::string utf8(const QString& a_text)
{
    return a_text.toUtf8().toStdString();
}

// The password's bytes without a copy left behind.
struct Secret {
    std::string bytes;
    explicit Secret(const QString& a_text)
    {
        QByteArray b = a_text.toUtf8();
        bytes.assign(b.constData(), static_cast<size_t>(b.size()));
        SecureZeroMemory(b);
    }
    Secret() = default;
    ~Secret() { explicit_bzero(bytes.data(), bytes.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
};

void invalidParameter(std::optional<NSError>* a_error)
{
    KeychainWrapper::setErrorStatus(kInvalidParameter, varoLocalizedStringForKey("Invalid parameter", "keychain"),
                                    a_error);
}

void clear(std::optional<NSError>* a_error)
{
    if (a_error)
        a_error->reset();
}

} // namespace

bool KeychainWrapper::addPassword(const QString& a_password, const QString& a_account, const QString& a_service,
                                  std::optional<NSError>* a_error)
{
    if (a_password.isEmpty() || a_account.isEmpty() || a_service.isEmpty()) {
        invalidParameter(a_error);
        return false;
    }
    clear(a_error);
    Secret secret(a_password);
    const std::string service = utf8(a_service), account = utf8(a_account);
    int status = kc::addGenericPassword(service, account, secret.bytes);
    if (status == kc::kStatusDuplicateItem)
        status = kc::modifyGenericPassword(service, account, secret.bytes);
    if (status != kc::kStatusSuccess) {
        setErrorStatus(status, a_error);
        return false;
    }
    return true;
}

QByteArray KeychainWrapper::getPasswordForAccount(const QString& a_account, const QString& a_service,
                                                  std::optional<NSError>* a_error)
{
    if (a_account.isEmpty() || a_service.isEmpty()) {
        invalidParameter(a_error);
        return {};
    }
    clear(a_error);
    Secret secret;
    int status = kc::findGenericPassword(utf8(a_service), utf8(a_account), &secret.bytes);
    if (status != kc::kStatusSuccess) {
        setErrorStatus(status, a_error);
        return {};
    }
    QByteArray out(secret.bytes.data(), static_cast<int>(secret.bytes.size()));
    if (out.isNull())
        out = QByteArray("");
    return out;
}

bool KeychainWrapper::deletePasswordForAccount(const QString& a_account, const QString& a_service,
                                               std::optional<NSError>* a_error)
{
    if (a_account.isEmpty() || a_service.isEmpty()) {
        invalidParameter(a_error);
        return false;
    }
    clear(a_error);
    int status = kc::deleteGenericPassword(utf8(a_service), utf8(a_account));
    if (status != kc::kStatusSuccess) {
        setErrorStatus(status, a_error);
        return false;
    }
    return true;
}

QString KeychainWrapper::stringForError(int a_nStatus)
{
    return QString::fromStdString(kc::errorMessage(a_nStatus));
}

void KeychainWrapper::setErrorStatus(int a_nStatus, std::optional<NSError>* a_error)
{
    setErrorStatus(a_nStatus, stringForError(a_nStatus), a_error);
}

void KeychainWrapper::setErrorStatus(int a_nStatus, const QString& a_message, std::optional<NSError>* a_error)
{
    if (a_error)
        *a_error = NSError{QString::fromLatin1(KeychainWrapperErrorDomain),
                           a_nStatus,
                           {{QString::fromLatin1(NSLocalizedDescriptionKey), a_message}}};
}

#include <deskgate/ProfileKey.h>

#include <QCryptographicHash>
#include <QFile>
#include <QUuid>

#include <pwd.h>

#include <vector>

const char* const kProfileKeyFixedValue1 = "V7q4k";
const char* const kProfileKeyFixedValue2 = "z9Rm2";

QByteArray profileKey(const QByteArray& a_userIdentifier, const QByteArray& a_machineIdentifier)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(a_userIdentifier);
    hash.addData(kProfileKeyFixedValue1);
    hash.addData(a_machineIdentifier);
    hash.addData(kProfileKeyFixedValue2);
    return hash.result();
}

QByteArray machineIdentifierFromFile(const QString& a_path)
{
    QFile file(a_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray hex = file.read(64).trimmed().toLower();
    if (hex.size() != 32)
        return {};
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    const QByteArray text =
        hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12);
    return text.toUpper();
}

std::optional<QByteArray> userIdentifierForLoginName(const QString& a_loginName, const QByteArray& a_machineIdentifier,
                                                     QString* a_error)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    const QByteArray name = a_loginName.toLocal8Bit();
    if (name.isEmpty() || getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr) {
        if (a_error != nullptr)
            *a_error = QStringLiteral("No such user: ") + a_loginName;
        return std::nullopt;
    }
    const QUuid space(QString::fromLatin1(a_machineIdentifier));
    if (space.isNull()) {
        if (a_error != nullptr)
            *a_error = QStringLiteral("No machine identifier");
        return std::nullopt;
    }
    const QUuid id = QUuid::createUuidV5(space, QString::number(result->pw_uid));
    return id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + '\n';
}

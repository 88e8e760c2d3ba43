// The user profile's signing key: SHA-256 of the user's directory-service identifier (text and
// line feed), the first fixed value, the computer's identifier and the second fixed value. It is
// the same for one user on one computer and differs between users and computers.
//
// On Linux the user's identifier is the name-based (SHA-1) UUID of the user's uid in decimal
// within the namespace of /etc/machine-id, and the computer's identifier /etc/machine-id in UUID
// form, both in upper case.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The two fixed values; every build that reads existing signature files keeps them.
extern const char* const kProfileKeyFixedValue1; // 5 ASCII characters
extern const char* const kProfileKeyFixedValue2; // 5 ASCII characters

QByteArray profileKey(const QByteArray& a_userIdentifier, const QByteArray& a_machineIdentifier);

// /etc/machine-id (or a_path) as a 36-character upper-case UUID; empty when it holds no 32 hex digits.
QByteArray machineIdentifierFromFile(const QString& a_path = QStringLiteral("/etc/machine-id"));
// The identifier of the user of that login name on the computer of that machine identifier,
// with its line feed; none (and the reason) when the name has no password entry.
std::optional<QByteArray> userIdentifierForLoginName(const QString& a_loginName, const QByteArray& a_machineIdentifier,
                                                     QString* a_error);

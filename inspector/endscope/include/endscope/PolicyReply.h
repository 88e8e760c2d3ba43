// What an inspection session reads of the gateway's policy-host replies and sends with its posts:
// the reply's elements into the endpoint checker, the session cookie with the machine digest.
#pragma once

#include <inspector/EPChecker.h>

#include <QByteArray>
#include <QNetworkCookie>
#include <QString>

#include <string>

namespace q7::qt {

// The bytes between the first "<tag>" and the first "</tag>" after it (exact case, nothing
// decoded or trimmed); empty when the tag is absent; std::runtime_error
// ("Failed to find closing tag for <tag>") when it is never closed.
std::string GetElementContent(const std::string& a_strText, const std::string& a_strTag);

// Reads a policy reply's elements in their fixed order into the checker (the session id and the
// gateway URL from the session); throws as GetElementContent does, with the fields read before
// kept.
void ReadPolicyReply(const std::string& a_strReply, const std::string& a_strSessionId,
                     const std::string& a_strCurrentUrl, EPChecker& a_checker);

// The lower-case hex SHA-512 of the hardware details followed by the session id's last 8
// characters (up to a NUL byte).
QString MachineHash(const QString& a_strHardwareDetails, const QString& a_strSessionId);

// A cookie of the UTF-8 name and value, path "/", no domain or expiry.
QNetworkCookie createCookie(const QString& a_strName, const QString& a_strValue, bool a_bSecure);

} // namespace q7::qt

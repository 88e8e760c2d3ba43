// Base64 of the desktop client's data values (standard alphabet, "=" padding).
//
// The decoder is lenient in the system's own way: bytes outside the alphabet are skipped (line
// breaks, spaces), the first "=" ends the text, an incomplete group at the end without "=" is
// dropped, and a text with a character outside ASCII decodes to empty data.
#pragma once

#include <QByteArray>
#include <QString>

namespace NSDataAdditions {

QByteArray dataWithBase64EncodedString(const QString& a_text); // null text: empty data
QString base64Encoding(const QByteArray& a_data);              // no line breaks
// A line break after each group that brings the line to a_nLineLength characters or more
// (0: none), so a line holds the smallest multiple of 4 not below a_nLineLength.
QString base64EncodingWithLineLength(const QByteArray& a_data, unsigned a_nLineLength);

} // namespace NSDataAdditions

#include <desktop/NSDataAdditions.h>

#include <cstdint>

namespace NSDataAdditions {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char a_ch)
{
    if (a_ch >= 'A' && a_ch <= 'Z')
        return a_ch - 'A';
    if (a_ch >= 'a' && a_ch <= 'z')
        return a_ch - 'a' + 26;
    if (a_ch >= '0' && a_ch <= '9')
        return a_ch - '0' + 52;
    if (a_ch == '+')
        return 62;
    if (a_ch == '/')
        return 63;
    return -1;
}

} // namespace

QByteArray dataWithBase64EncodedString(const QString& a_text)
{
    QByteArray out;
    if (a_text.isNull())
        return out;
    for (QChar ch : a_text)
        if (ch.unicode() > 0x7f)
            return out;
    const QByteArray ascii = a_text.toLatin1();
    out.reserve(ascii.size() / 4 * 3 + 3);
    int group[4];
    int n = 0;
    for (char ch : ascii) {
        if (ch == '=') {
            // A single value before "=" is no valid Base64: its six bits still make one byte.
            if (n == 1)
                out.append(char(group[0] << 2));
            else if (n == 2)
                out.append(char((group[0] << 2) | (group[1] >> 4)));
            else if (n == 3) {
                out.append(char((group[0] << 2) | (group[1] >> 4)));
                out.append(char(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
            }
            return out;
        }
        int v = valueOf(ch);
        if (v < 0)
            continue;
        group[n++] = v;
        if (n == 4) {
            out.append(char((group[0] << 2) | (group[1] >> 4)));
            out.append(char(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
            out.append(char(((group[2] & 0x03) << 6) | group[3]));
            n = 0;
        }
    }
    return out;
}

QString base64Encoding(const QByteArray& a_data)
{
    return base64EncodingWithLineLength(a_data, 0);
}

QString base64EncodingWithLineLength(const QByteArray& a_data, unsigned a_nLineLength)
{
    QByteArray text;
    text.reserve((a_data.size() + 2) / 3 * 4 + (a_nLineLength ? a_data.size() / 2 + 1 : 0));
    const auto* p = reinterpret_cast<const uint8_t*>(a_data.constData());
    const int size = a_data.size();
    uint16_t column = 0;
    for (int i = 0; i < size; i += 3) {
        const int left = size - i;
        const uint32_t b0 = p[i];
        const uint32_t b1 = left > 1 ? p[i + 1] : 0;
        const uint32_t b2 = left > 2 ? p[i + 2] : 0;
        const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        text.append(kAlphabet[(triple >> 18) & 0x3f]);
        text.append(kAlphabet[(triple >> 12) & 0x3f]);
        text.append(left > 1 ? kAlphabet[(triple >> 6) & 0x3f] : '=');
        text.append(left > 2 ? kAlphabet[triple & 0x3f] : '=');
        column = uint16_t(column + 4);
        if (a_nLineLength != 0 && column >= a_nLineLength) {
            text.append('\n');
            column = 0;
        }
    }
    return QString::fromLatin1(text);
}

} // namespace NSDataAdditions

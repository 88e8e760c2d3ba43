// The logon module's readers of gateway replies: the token reply, the session information, the
// favourites list and the connection parameters in both forms.
#include <desktop/DoToken.h>
#include <desktop/SessionInfoParser.h>
#include <desktop/VpnProfileParser.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    const QByteArray data(reinterpret_cast<const char*>(a_pData), static_cast<int>(a_nSize));
    QMap<QString, QString> info;
    NSError error;
    (void)DoToken::parseReply(data, info, &error);
    (void)SessionInfoParser::parseSessionInfo(data);
    (void)VpnProfileParser::parseFavsSettings(data);
    VpnProfileParser parser;
    (void)parser.checkTarnAndParseFavParams(data);
    return 0;
}

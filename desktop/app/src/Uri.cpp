#include <deskgate/Uri.h>

#include <base/HostAddress.h>
#include <base/StrFormat.h>
#include <base/StringHelpers.h>
#include <base/UException.h>

namespace q7 {

namespace details {

const InternetService InternetServices[4] = {
    {URL_SCHEME_HTTP, 80, "http"},
    {URL_SCHEME_HTTPS, 443, "https"},
    {URL_SCHEME_FTP, 21, "ftp"},
    {URL_SCHEME_FILE, 0, "file"},
};

} // namespace details

const details::InternetService& GetInternetServiceById(UINT32 a_id)
{
    for (const details::InternetService& service : details::InternetServices)
        if (service.id == a_id)
            return service;
    const CString message = StrFormat("Unknown id: '%1'").arg(std::to_string(a_id)).str();
    UTHROW(-1, "EXCEPTION - %s", message.GetString());
}

Uri CreateUri(const CString& a_host, UINT32 a_service, UINT16 a_port, const CString& a_path)
{
    CString host = a_host;
    TrimOnce(host, '[', ']');
    const details::InternetService& service = GetInternetServiceById(a_service);
    Uri uri;
    uri.host = host;
    uri.service = service.id;
    uri.port = a_port != 0 ? a_port : service.defaultPort;
    uri.path = a_path;
    return uri;
}

Uri CreateUri(const CString& a_url)
{
    unsigned service = 0;
    unsigned port = 0;
    CString host;
    CString path;
    if (!ParseURL_BASIC(a_url, service, host, path, port, true))
        UTHROW(-1, "EXCEPTION - %s, %s", "ParseURL failed", a_url.GetString());
    const UINT16 narrowed = UINT32ToUINT16(port);
    TrimLeft(path, '/', -1);
    return CreateUri(host, service, narrowed, path);
}

} // namespace q7

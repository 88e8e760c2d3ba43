// Service URIs: URL texts and parts to service, host, path and port, and every error thrown.
#include <deskgate/Uri.h>

#include <base/UException.h>

#include "URecordingLog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Uri, DefaultValueAndServiceTable)
{
    const q7::Uri empty;
    EXPECT_EQ(empty.service, 0u);
    EXPECT_TRUE(empty.host.IsEmpty());
    EXPECT_TRUE(empty.path.IsEmpty());
    EXPECT_EQ(empty.port, 0);

    struct Entry {
        UINT32 id;
        UINT16 port;
        const char* name;
    };
    for (const Entry& e : {Entry{1, 80, "http"}, Entry{2, 443, "https"}, Entry{3, 21, "ftp"}, Entry{4, 0, "file"}}) {
        const auto& service = q7::GetInternetServiceById(e.id);
        EXPECT_EQ(service.id, e.id);
        EXPECT_EQ(service.defaultPort, e.port);
        EXPECT_STREQ(service.name, e.name);
    }
}

TEST(Uri, FromUrlText)
{
    struct Case {
        const char* url;
        UINT32 service;
        const char* host;
        UINT16 port;
        const char* path;
    };
    const Case cases[] = {
        {"HTTPS://[2001:db8::5]:8443/my.policy?a=1&b=%2F", 2, "2001:db8::5", 8443, "my.policy?a=1&b=%2F"},
        {"https://gw.example.test", 2, "gw.example.test", 443, ""},
        {"http://gw.example.test:8080", 1, "gw.example.test", 8080, ""},
        {"  http://user@gw.example.test///rovir/x  ", 1, "gw.example.test", 80, "rovir/x"},
        {"ftp://files.example.test/pub/", 3, "files.example.test", 21, "pub/"},
        {"file:///etc/hosts", 4, "", 0, "etc/hosts"},
        {"https://[2001:db8::1]/", 2, "2001:db8::1", 443, ""},
    };
    for (const Case& c : cases) {
        const q7::Uri uri = q7::CreateUri(CString(c.url));
        EXPECT_EQ(uri.service, c.service) << c.url;
        EXPECT_STREQ(uri.host, c.host) << c.url;
        EXPECT_EQ(uri.port, c.port) << c.url;
        EXPECT_STREQ(uri.path, c.path) << c.url;
    }
}

TEST(Uri, FromParts)
{
    q7::Uri uri = q7::CreateUri(CString("[2001:db8::7]"), 2, 0, CString("a/b?c"));
    EXPECT_EQ(uri.service, 2u);
    EXPECT_STREQ(uri.host, "2001:db8::7");
    EXPECT_EQ(uri.port, 443);
    EXPECT_STREQ(uri.path, "a/b?c");
    // Only one bracket each side goes; a given port stays.
    uri = q7::CreateUri(CString("[[x]]"), 1, 8080, CString());
    EXPECT_STREQ(uri.host, "[x]");
    EXPECT_EQ(uri.port, 8080);
}

TEST(Uri, ErrorsAreThrownAndLogged)
{
    struct Case {
        const char* url;
        const char* message;
    };
    const Case cases[] = {
        {"about:blank", "EXCEPTION - ParseURL failed, about:blank"},
        {"", "EXCEPTION - ParseURL failed, "},
        {"https://", "EXCEPTION - ParseURL failed, https://"},
        {"https://gw.example.test:0/", "EXCEPTION - ParseURL failed, https://gw.example.test:0/"},
        {"https://gw.example.test:70000/", "EXCEPTION - ParseURL failed, https://gw.example.test:70000/"},
        {"gopher://gw.example.test/", "EXCEPTION - Unknown id: '4294967295'"},
        {"q7-iqo://gw.example.test/?x", "EXCEPTION - Unknown id: '4294967295'"},
    };
    for (const Case& c : cases) {
        URecordingLog log;
        try {
            q7::CreateUri(CString(c.url));
            ADD_FAILURE() << c.url << " was accepted";
        } catch (const UException& e) {
            EXPECT_EQ(e.GetErrorCode(), -1) << c.url;
            EXPECT_STREQ(e.GetErrorMessage(), c.message) << c.url;
        }
        EXPECT_EQ(log.count(c.message), 1) << c.url;
    }
    for (UINT32 id : {0u, 5u, 0xFFFFFFFFu}) {
        try {
            q7::GetInternetServiceById(id);
            ADD_FAILURE() << id << " was found";
        } catch (const UException& e) {
            EXPECT_EQ(std::string(e.GetErrorMessage()), "EXCEPTION - Unknown id: '" + std::to_string(id) + "'");
        }
        EXPECT_THROW(q7::CreateUri(CString("gw.example.test"), id, 0, CString()), UException);
    }
}

} // namespace

// Encodings, PKCE, the URL model and the protocol records with their JSON.
#include <oauth2/encoding.h>
#include <oauth2/logger.h>
#include <oauth2/messages.h>
#include <oauth2/pkce.h>
#include <oauth2/url.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <set>
#include <thread>

using namespace oauth2;

TEST(Encodings, Base64Table)
{
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> rows[] = {{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : rows) {
        EXPECT_EQ(base64_encode(plain), coded) << plain;
        EXPECT_EQ(base64_decode(coded), plain) << coded;
    }
    const std::string ff(32, '\xFF');
    EXPECT_EQ(base64_encode(ff), std::string(42, '/') + "8=");
    EXPECT_EQ(base64_urlencode_no_padding(ff), std::string(42, '_') + "8");
    EXPECT_EQ(base64_decode(base64_encode(std::string("\0a\0", 3))), std::string("\0a\0", 3));
    // Malformed text decodes to nothing.
    for (const char* bad : {"Zm9v!A==", "====", "QQ==QQ==", "Q===", "QQ=Q", "Zg", "Zh==", "Zm9=", " Zm9v", "Zm9v\n",
                            "Zm9v====", "Zm-v", "Zm_v"})
        EXPECT_EQ(base64_decode(bad), "") << bad;
    EXPECT_EQ(base64_to_base64url("a+b/c="), "a-b_c=");
    EXPECT_EQ(base64_remove_padding("ab=="), "ab");
}

// Base64 over platform data objects: the caller owns what comes back; text that is no Base64 and
// a missing object give none.
TEST(Encodings, PlatformData)
{
    const auto data = [](const std::string& a_bytes) {
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(a_bytes.data()),
                            static_cast<CFIndex>(a_bytes.size()));
    };
    const auto bytes = [](CFDataRef a_data) {
        return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(a_data)),
                           static_cast<size_t>(CFDataGetLength(a_data)));
    };
    CFDataRef plain = data(std::string("f\0o", 3));
    CFDataRef coded = b64encode(plain);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(bytes(coded), "ZgBv");
    CFDataRef back = b64decode(coded);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(bytes(back), std::string("f\0o", 3));
    CFDataRef bad = data("Zm9v!A==");
    EXPECT_EQ(b64decode(bad), nullptr);
    EXPECT_EQ(b64(true, nullptr), nullptr);
    CFDataRef empty = data("");
    CFDataRef none = b64(false, empty);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(CFDataGetLength(none), 0);
    for (CFDataRef d : {plain, coded, back, bad, empty, none})
        CFRelease(d);
}

TEST(Encodings, PercentEncodingTable)
{
    EXPECT_EQ(URLEncode(" ~/\xE9"), "%20%7E%2F%E9");
    EXPECT_EQ(URLEncode("Az09-._"), "Az09%2D%2E%5F");
    EXPECT_EQ(URLEncode(std::string("\0", 1)), "%00");
    EXPECT_EQ(URLEncode(""), "");
    const std::pair<const char*, const char*> decode[] = {{"%41%2b+", "A++"}, {"%", "%"},       {"%4", "%4"},
                                                          {"%zz", "%zz"},     {"a%4g", "a%4g"}, {"%e9", "\xE9"}};
    for (const auto& [in, out] : decode)
        EXPECT_EQ(URLDecode(in), out) << in;
}

TEST(Encodings, DigestsAndHex)
{
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_digest("abc").size(), 32u);
    EXPECT_EQ(to_hex_stirng(std::string("\x00\x0A\xFF", 3)), "000aff");
    EXPECT_EQ(INT64ToINT32(0x1FFFFFFFFull), -1);
    EXPECT_EQ(INT64ToINT32(0x100000005ull), 5);
}

TEST(Pkce, ValuesAndTheRfc7636Example)
{
    // RFC 7636 appendix B.
    EXPECT_EQ(code_challenge_sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    PKCE p;
    for (const std::string* v : {&p.state, &p.code_verifier, &p.code_challenge}) {
        EXPECT_EQ(v->size(), 43u);
        EXPECT_EQ(v->find_first_of("+/="), std::string::npos) << *v;
    }
    EXPECT_EQ(p.code_challenge_method, "S256");
    EXPECT_EQ(p.code_challenge, code_challenge_sha256(p.code_verifier));
    const PKCE before = p;
    p.generate_key();
    EXPECT_NE(p.state, before.state);
    EXPECT_NE(p.code_verifier, before.code_verifier);
    EXPECT_NE(p.code_challenge, before.code_challenge);
    EXPECT_EQ(random(0), "");
    EXPECT_EQ(random(32).size(), 32u);
    EXPECT_EQ(random_base64(32).size(), 44u);
}

TEST(Pkce, ConcurrentDrawsGiveDistinctValues)
{
    std::vector<std::string> values(8 * 200);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&values, t] {
            for (int i = 0; i < 200; ++i)
                values[static_cast<size_t>(t * 200 + i)] = PKCE().code_verifier;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), values.size());
}

TEST(Url, ParseAndWriteBack)
{
    struct Row {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
        const char* fragment;
        const char* written;
    };
    const Row rows[] = {
        {"https://idp.example.test/cb", "https", "idp.example.test", "443", "/cb", "", "",
         "https://idp.example.test/cb"},
        {"http://h.test:8080", "http", "h.test", "8080", "/", "", "", "http://h.test:8080/"},
        {"http://h.test:80/x", "http", "h.test", "80", "/x", "", "", "http://h.test/x"},
        {"HTTP://h.test:80/x", "HTTP", "h.test", "80", "/x", "", "", "HTTP://h.test/x"},
        {"Http://h.test:80/x", "Http", "h.test", "80", "/x", "", "", "Http://h.test:80/x"},
        {"Http://h.test/x", "Http", "h.test", "443", "/x", "", "", "Http://h.test:443/x"},
        {"https://h.test/p?a=1&b=%2F#frag", "https", "h.test", "443", "/p", "a=1&b=%2F", "frag",
         "https://h.test/p?a=1&b=%2F#frag"},
        {"http://[::1]:8000/", "http", "::1", "8000", "/", "", "", "http://[::1]:8000/"},
        {"https://[2001:db8::1]/cb", "https", "2001:db8::1", "443", "/cb", "", "", "https://[2001:db8::1]/cb"},
        // Refused texts: empty parts, "/" and "443".
        {"http://h test/", "", "", "443", "/", "", "", "/"},
        {"http://h.test:99999/", "", "", "443", "/", "", "", "/"},
        {"http://h.test/%zz", "", "", "443", "/", "", "", "/"},
        {"", "", "", "443", "/", "", "", "/"},
    };
    for (const Row& r : rows) {
        const URL u(r.text);
        EXPECT_EQ(u.scheme, r.scheme) << r.text;
        EXPECT_EQ(u.host, r.host) << r.text;
        EXPECT_EQ(u.port, r.port) << r.text;
        EXPECT_EQ(u.path, r.path) << r.text;
        EXPECT_EQ(u.query, r.query) << r.text;
        EXPECT_EQ(u.fragment, r.fragment) << r.text;
        EXPECT_EQ(u.to_string(), r.written) << r.text;
    }
    const URL withUser("https://u:p@h.test:8443/x");
    EXPECT_EQ(withUser.authority(), "u:p@h.test:8443");
    EXPECT_EQ(URL("https://u@h.test/").userinfo(), "u");
    EXPECT_EQ(URL("https://h.test/a?b=c").target(), "/a?b=c");
    EXPECT_FALSE(URL("https://h.test:8443/").ifDefaultPort());
    EXPECT_TRUE(URL("HTTPS://h.test:443/").ifDefaultPort());
}

TEST(Url, TargetsAndQueries)
{
    const url_target t("/cb?x=1&&y&=z&x=2");
    EXPECT_EQ(t.path, "/cb");
    const url_query::container expected = {{"x", "1"}, {"y", ""}, {"", "z"}, {"x", "2"}};
    EXPECT_EQ(t.query.pairs(), expected);
    EXPECT_EQ(t.query.get("x"), "1");
    EXPECT_EQ(t.query.to_string(), "x=1&y=&=z&x=2");
    url_query q = t.query;
    q.remove("x");
    EXPECT_EQ(q.pairs(), (url_query::container{{"y", ""}, {"", "z"}, {"x", "2"}}));
    q.set("new", "v");
    q.set("y", "w");
    EXPECT_EQ(q.to_string(), "y=w&=z&x=2&new=v");
    EXPECT_EQ(q.get("X"), "");

    struct Row {
        const char* text;
        const char* path;
        const char* query;
        const char* fragment;
    };
    const Row rows[] = {{"", "", "", ""},        {"/a", "/a", "", ""},           {"/a?b=1", "/a", "b=1", ""},
                        {"/a#f", "/a", "", "f"}, {"/a?b=1#f", "/a", "b=1", "f"}, {"/a#f?b=1", "/a", "", "f?b=1"}};
    for (const Row& r : rows) {
        const url_target target(r.text);
        EXPECT_EQ(target.path, r.path) << r.text;
        EXPECT_EQ(target.query.to_string(), r.query) << r.text;
        EXPECT_EQ(target.fragment, r.fragment) << r.text;
        EXPECT_EQ(target.to_string(), r.text) << r.text;
    }
}

TEST(Url, ValidateUri)
{
    LogCapture log;
    EXPECT_TRUE(validate_uri("https://h.test/a%2Fb?c=%25/d"));
    EXPECT_TRUE(validate_uri("http://127.0.0.1:8000/done"));
    EXPECT_FALSE(validate_uri("https://h.test/a b"));
    EXPECT_FALSE(validate_uri("https://h%41.test/"));
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].text, "URL has invalid space (' ') character. URL:\"https://h.test/a b\"");
    EXPECT_EQ(log.records[1].text,
              "Invalid URL. schema, host or port has invalid character ('/' or '%'). scheme: \"https\" host: "
              "\"h%41.test\" port: \"443\" URL:\"https://h%41.test/\"");
}

TEST(Messages, AuthorizationUrlAndBodies)
{
    AuthorizationCodeRequest a{
        "https://idp.test/auth", "http%3A%2F%2Flocalhost%3A5000%2F", "cid", "st", "openid%20email", "ch", "S256"};
    EXPECT_EQ(a.GenerateUrl(), "https://idp.test/auth?client_id=cid&response_type=code&redirect_uri="
                               "http%3A%2F%2Flocalhost%3A5000%2F&state=st&scope=openid%20email&code_challenge=ch"
                               "&code_challenge_method=S256");
    a.authorization_endpoint = "https://idp.test/auth?p=x";
    a.scope.clear();
    EXPECT_EQ(a.GenerateUrl().substr(0, 45), "https://idp.test/auth?p=x&client_id=cid&respo");
    EXPECT_NE(a.GenerateUrl().find("&scope=&code_challenge="), std::string::npos);

    TokenRequest t{"https://idp.test/token", "u", "i", "k", "v", ""};
    EXPECT_EQ(t.GenerateBody(), "grant_type=authorization_code&redirect_uri=u&client_id=i&code_verifier=v&code=k");
    t.client_secret = "s";
    EXPECT_EQ(t.GenerateBody(),
              "grant_type=authorization_code&redirect_uri=u&client_id=i&client_secret=s&code_verifier=v&code=k");

    TokenRefreshRequest r{"https://idp.test/token", "rt", "", ""};
    EXPECT_EQ(r.GenerateBody(), "grant_type=refresh_token&refresh_token=rt");
    r.client_id = "i";
    r.client_secret = "s";
    EXPECT_EQ(r.GenerateBody(), "grant_type=refresh_token&refresh_token=rt&client_id=i&client_secret=s");
}

TEST(Messages, RedirectTargets)
{
    struct Row {
        const char* target;
        const char* path;
        const char* code;
        const char* state;
        const char* error;
    };
    const Row rows[] = {
        {"/callback?state=s1&code=c1&state=s2", "/callback", "c1", "s1", ""},
        {"/callback?code=a%2Fb", "/callback", "a%2Fb", "", ""},
        {"/callback#x?code=c", "/callback", "", "", ""},
        {"/?error=access_denied&error_description=no+way&error_uri=u", "/", "", "", "access_denied"},
        {"", "", "", "", ""},
    };
    for (const Row& r : rows) {
        const AuthorizationCodeRedirectRequest req(r.target);
        EXPECT_EQ(req.path, r.path) << r.target;
        EXPECT_EQ(req.code, r.code) << r.target;
        EXPECT_EQ(req.state, r.state) << r.target;
        EXPECT_EQ(req.error, r.error) << r.target;
    }
    const AuthorizationCodeRedirectRequest err("/?error=e&error_description=d&error_uri=u");
    EXPECT_EQ(err.error_description, "d");
    EXPECT_EQ(err.error_uri, "u");
    EXPECT_EQ(err.GenerateUrl(), "/?error=e&error_description=d&error_uri=u");
    EXPECT_EQ(AuthorizationCodeRedirectRequest("/cb?state=s&code=c").GenerateUrl(), "/cb?code=c&state=s");
}

TEST(Messages, TokenResponseValues)
{
    const std::pair<const char*, uint32_t> expires[] = {
        {R"({"expires_in":"3600"})", 3600},   {R"({"expires_in":3600})", 3600},    {R"({"expires_in":3600.5})", 0},
        {R"({"expires_in":"1h"})", 0},        {R"({"expires_in":"3600 "})", 3600}, {R"({"expires_in":-1})", 0},
        {R"({"expires_in":99999999999})", 0}, {R"({"expires_in":{}})", 0},         {R"({})", 0}};
    for (const auto& [json, value] : expires) {
        TokenResponse r;
        r.parse(json);
        EXPECT_EQ(r.expires_in, value) << json;
    }

    TokenResponse full;
    full.parse(R"({"token_type":"Bearer","access_token":"at","scope":"openid","refresh_token":"rt","id_token":"it",)"
               R"("nested":{"access_token":"no"}})");
    EXPECT_EQ(full.token_type, "Bearer");
    EXPECT_EQ(full.access_token, "at");
    EXPECT_EQ(full.scope, "openid");
    EXPECT_EQ(full.refresh_token, "rt");
    EXPECT_EQ(full.id_token, "it");
    EXPECT_TRUE(full.has_refresh_token);

    // The refresh-token tri-state.
    const char* emptyRefresh = R"({"access_token":"a","refresh_token":""})";
    TokenResponse detect;
    detect.refresh_token = "kept";
    detect.ignore_refresh_token = detect.detect_refresh_token = true;
    detect.parse(emptyRefresh);
    EXPECT_TRUE(detect.has_refresh_token);
    EXPECT_EQ(detect.refresh_token, "kept");
    TokenResponse plain;
    plain.parse(emptyRefresh);
    EXPECT_FALSE(plain.has_refresh_token);
    TokenResponse ignore;
    ignore.refresh_token = "kept";
    ignore.ignore_refresh_token = true;
    ignore.parse(R"({"refresh_token":"new"})");
    EXPECT_EQ(ignore.refresh_token, "kept");
    EXPECT_FALSE(ignore.has_refresh_token);

    // Only the text before a zero byte counts.
    TokenResponse zero;
    zero.parse(std::string("{\"access_token\":\"a\"}\0garbage", 28));
    EXPECT_EQ(zero.access_token, "a");
}

TEST(Messages, MalformedAndDeepJsonIsAParseError)
{
    TokenResponse r;
    r.access_token = "unchanged";
    EXPECT_THROW(r.parse("not json"), TokenResponseParseError);
    EXPECT_THROW(r.parse(std::string(10000, '[')), TokenResponseParseError);
    EXPECT_THROW(r.parse(std::string(101, '[') + std::string(101, ']')), TokenResponseParseError);
    EXPECT_EQ(r.access_token, "unchanged");
    // 100 levels are read; brackets inside strings do not count.
    std::string deep = "{\"a\":" + std::string(99, '[') + std::string(99, ']') + ",\"s\":\"" + std::string(500, '[') +
                       "\\\"[[\",\"access_token\":\"ok\"}";
    EXPECT_NO_THROW(r.parse(deep));
    EXPECT_EQ(r.access_token, "ok");
    // Closing brackets do not hide the depth that follows them.
    EXPECT_THROW(r.parse(std::string(200, ']') + std::string(200, '[')), TokenResponseParseError);

    LogCapture log;
    OpenIDProviderConfigurationResponse c;
    c.parse("<html>not json</html>");
    EXPECT_EQ(c.issuer, "");
    EXPECT_EQ(c.authorization_endpoint, "");
    EXPECT_EQ(c.token_endpoint, "");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text.rfind("Failed to parse JSON data. exception: ", 0), 0u) << log.records[0].text;
    EXPECT_EQ(log.records[0].level, logger::error);
}

TEST(Messages, JsonWriter)
{
    OpenIDProviderConfigurationResponse c;
    c.parse(R"({"issuer":"https://idp.test","authorization_endpoint":"https://idp.test/a",)"
            R"("token_endpoint":"https://idp.test/t","jwks_uri":"x"})");
    EXPECT_EQ(c.json_serialize(), R"({"issuer":"https://idp.test","authorization_endpoint":"https://idp.test/a",)"
                                  R"("token_endpoint":"https://idp.test/t"})");
    c.issuer = "a\tb\"c\\d/e\x1B\x7F\xC3\xA9\x01\b\f\n\r";
    c.token_endpoint.clear();
    EXPECT_EQ(c.json_serialize(), "{\"issuer\":\"a\\tb\\\"c\\\\d/e\\u001b\x7F\xC3\xA9\\u0001\\b\\f\\n\\r\","
                                  "\"authorization_endpoint\":\"https://idp.test/a\"}");

    TokenResponse t;
    EXPECT_EQ(t.json_serialize(), R"({"token_type":""})");
    t.token_type = "Bearer";
    t.expires_in = 60;
    t.access_token = "a";
    t.id_token = "i";
    EXPECT_EQ(t.json_serialize(), R"({"token_type":"Bearer","expires_in":60,"access_token":"a","id_token":"i"})");
}

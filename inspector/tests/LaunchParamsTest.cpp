// Launch URL parameters: the edge cases as one table of texts and the exact error messages,
// then the records and URLs built from good texts.
#include <inspector/LaunchParams.h>

#include <base/UException.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kSid = "0123456789abcdefABCDEF0123456789";
const std::string kBase = "q7-iqo://launch?server=gw.example.test&port=443&protocol=https&sid=" + kSid;

std::string Parse(const std::string& a_text, q7::InputParamsBase* a_out = nullptr)
{
    q7::InputParamsBase params;
    try {
        q7::InputParamsBase::fill(params, CString(a_text.c_str()));
    } catch (const UException& e) {
        EXPECT_EQ(e.GetErrorCode(), -1);
        return e.GetErrorMessage().toStdString();
    }
    if (a_out != nullptr)
        *a_out = params;
    return "";
}

std::string Padded(std::string a_text, size_t a_length)
{
    a_text += "&pad=";
    a_text.append(a_length - a_text.size(), 'x');
    return a_text;
}

std::string Updates(int a_count)
{
    std::string s;
    for (int i = 0; i < a_count; ++i) {
        const std::string n = std::to_string(i);
        s += "&id" + n + "=comp" + n + "&version" + n + "=1.2.3." + n + "&package" + n + "=pkg/" + n + ".pkg";
    }
    return s;
}

TEST(LaunchParams, Errors)
{
    struct Case {
        std::string text, message;
    };
    const std::string big(600, 'a');
    const Case cases[] = {
        {Padded(kBase, 10240), ""},
        {Padded(kBase, 10241), "EXCEPTION - string with input parameters is too long (length), 10241"},
        {"server=gw&port=443", "EXCEPTION - string with input parameters is ill formatted, 18"},
        {"q7-iqo://launch?", "EXCEPTION - server parameter is missing"},
        {"q7-iqo://a?server=-bad&port=1?" + kBase.substr(16), ""},
        {"q7-iqo://a?server=&port=443", "EXCEPTION - server parameter is missing"},
        {"q7-iqo://a?server=-gw&port=443", "EXCEPTION - server parameter is not valid, -gw"},
        {"q7-iqo://a?server=gw:1&port=443", "EXCEPTION - server parameter is not valid, gw:1"},
        // Names that are no host: they would leave the session URL, and the trusted site, empty.
        {"q7-iqo://a?server=gw/x&port=443", "EXCEPTION - server parameter is not valid, gw/x"},
        {"q7-iqo://a?server=gw%3Fx&port=443", "EXCEPTION - server parameter is not valid, gw?x"},
        {"q7-iqo://a?server=gw%23x&port=443", "EXCEPTION - server parameter is not valid, gw#x"},
        {"q7-iqo://a?server=gw\\x&port=443", "EXCEPTION - server parameter is not valid, gw\\x"},
        {"q7-iqo://a?server=gw%20x&port=443", "EXCEPTION - server parameter is not valid, gw x"},
        {"q7-iqo://a?server=gw%09x&port=443", "EXCEPTION - server parameter is not valid, gw\tx"},
        {"q7-iqo://a?server=gw..example&port=443", "EXCEPTION - server parameter is not valid, gw..example"},
        {"q7-iqo://a?server=..&port=443", "EXCEPTION - server parameter is not valid, .."},
        {"q7-iqo://a?server=.gw&port=443", "EXCEPTION - server parameter is not valid, .gw"},
        {"q7-iqo://a?server=gw&port=0", "EXCEPTION - port parameter is not valid, 0"},
        {"q7-iqo://a?server=gw&port=65536", "EXCEPTION - port parameter is not valid, 65536"},
        {"q7-iqo://a?server=gw&port=44a", "EXCEPTION - port parameter is not valid, 44a"},
        {"q7-iqo://a?server=gw&port=443&protocol=ftp", "EXCEPTION - protocol parameter is not valid, ftp"},
        {"q7-iqo://a?server=gw&port=443&protocol=https&sid=" + kSid.substr(1),
         "EXCEPTION - sid parameter length is invalid, " + kSid.substr(1)},
        {"q7-iqo://a?server=gw&port=443&protocol=https&sid=" + kSid + "a",
         "EXCEPTION - sid parameter length is invalid, " + kSid + "a"},
        {"q7-iqo://a?server=gw&port=443&protocol=https&sid=0123456789abcdef-BCDEF0123456789",
         "EXCEPTION - sid parameter is not valid, 0123456789abcdef-BCDEF0123456789"},
        {"q7-iqo://a?server=gw&port=443&protocol=https&sid=" + big, "EXCEPTION - sid parameter is not valid, " + big},
        {kBase + "&otc=a-b", "EXCEPTION - otc parameter is not valid, a-b"},
        {kBase + "&token=a%2Fb", "EXCEPTION - token parameter is not valid, a/b"},
        {kBase + "&applaunch=1", "EXCEPTION - applaunch parameter is not valid, 1"},
        {kBase + "&package0=p.pkg", "EXCEPTION - package0 exist but id0 is mising (package0 value), p.pkg"},
        {kBase + "&version0=1.2.3.4", "EXCEPTION - version0 exist but id0 is mising (version0 value), 1.2.3.4"},
        {kBase + Updates(1) + "&package1=x", "EXCEPTION - package1 exist but id1 is mising (package1 value), x"},
        {kBase + "&id1=a&version1=1.2.3.4&package1=p", ""},
        {kBase + "&id0=a&version0=1.2.3&package0=p", "EXCEPTION - version0 parameter is not valid, 1.2.3"},
        {kBase + "&id0=a&version0=1.2.3.4", "EXCEPTION - package0 parameter is missing"},
        {kBase + "&id0=&version0=1.2.3.4&package0=p", "EXCEPTION - id0 parameter is missing"},
        {kBase + "&id0=a&version0=1.2.3.4&package0=p-q", "EXCEPTION - package0 parameter is not valid, p-q"},
        {kBase + "&id0=a%3Bb&version0=1.2.3.4&package0=p", "EXCEPTION - id0 parameter is not valid, a;b"},
        {kBase + Updates(10) + "&package10=x", ""},
        {"q7-iqo://a?server=gw%26port%3D8443&protocol=https&sid=" + kSid, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.text), c.message) << c.text.substr(0, 120);
}

TEST(LaunchParams, Records)
{
    q7::InputParamsBase p;
    ASSERT_EQ(Parse("q7-iqo://x?SERVER=first&server=gw.example.test&port= 443 &protocol=HTTPS&sid=" + kSid +
                        "&otc=&applaunch=TRUE&id0=a+b&version0=1.2.3.4&package0=dir/p.pkg&id2=z",
                    &p),
              "");
    EXPECT_EQ(p.server.toStdString(), "gw.example.test");
    EXPECT_EQ(p.port, 443);
    EXPECT_EQ(p.protocol.toStdString(), "HTTPS");
    EXPECT_EQ(p.otc.toStdString(), "");
    EXPECT_TRUE(p.appLaunch);
    ASSERT_EQ(p.updates.size(), 1u);
    EXPECT_EQ(p.updates[0].id.toStdString(), "a b");
    EXPECT_EQ(p.updates[0].package.toStdString(), "dir/p.pkg");
    const q7::qt::SessionInfo info = q7::qt::buildSessionInfo(p);
    EXPECT_EQ(info.url.toString(), "https://gw.example.test");
    EXPECT_EQ(info.sid.toStdString(), kSid);
    EXPECT_TRUE(info.appLaunch);

    q7::InputParamsBase split;
    ASSERT_EQ(Parse("q7-iqo://a?server=gw%26port%3D8443&protocol=http&sid=" + kSid, &split), "");
    EXPECT_EQ(split.server.toStdString(), "gw");
    EXPECT_EQ(split.port, 8443);
    EXPECT_FALSE(split.appLaunch);
    EXPECT_EQ(q7::qt::getSanitazedURL(split).toString(), "http://gw:8443");

    // A non-ASCII host is shown and kept in its punycode form, also where the URL class would show
    // it in Unicode (a domain whose registry it trusts).
    for (const char* tld : {"example", "de"}) {
        q7::InputParamsBase idn;
        ASSERT_EQ(
            Parse("q7-iqo://a?server=b%C3%BCcher." + std::string(tld) + "&port=443&protocol=https&sid=" + kSid, &idn),
            "");
        const QUrl idnUrl = q7::qt::getSanitazedURL(idn);
        EXPECT_FALSE(idnUrl.host().isEmpty());
        EXPECT_EQ(q7::qt::siteText(idnUrl).toStdString(), "https://xn--bcher-kva." + std::string(tld));
    }
    EXPECT_EQ(q7::qt::siteText(q7::qt::getSanitazedURL(split)), "http://gw:8443");

    q7::InputParamsBase ten;
    ASSERT_EQ(Parse(kBase + Updates(10), &ten), "");
    EXPECT_EQ(ten.updates.size(), 10u);
    q7::InputParamsBase gap;
    ASSERT_EQ(Parse(kBase + "&id1=a&version1=1.2.3.4&package1=p", &gap), "");
    EXPECT_TRUE(gap.updates.empty());
}

TEST(LaunchParams, NetworkAccess)
{
    const std::string text = kBase + "&token=T0k3n&resourcename=My Resource/1&resourcetype=network_access";
    const q7::NAContainer::InputParams p = q7::NAContainer::InputParams::parse(text.c_str());
    const q7::qt::SessionInfo info = q7::qt::buildSessionInfo(p);
    EXPECT_EQ(info.resourceName, "My Resource/1");
    EXPECT_EQ(info.resourceType, "network_access");
    EXPECT_EQ(info.token, "T0k3n");
    EXPECT_TRUE(q7::qt::buildSessionInfo(static_cast<const q7::InputParamsBase&>(p)).token.isEmpty());

    const std::string bad = kBase + "&resourcename=a@b&resourcetype=x";
    try {
        q7::NAContainer::InputParams::parse(bad.c_str());
        FAIL();
    } catch (const UException& e) {
        EXPECT_EQ(e.GetErrorMessage().toStdString(), "EXCEPTION - resourcename parameter is not valid, " + bad);
    }
    const std::string badType = kBase + "&resourcename=a&resourcetype=x-y";
    EXPECT_THROW(q7::NAContainer::InputParams::parse(badType.c_str()), UException);
}

TEST(LaunchParams, EndpointUrls)
{
    const QUrl session("https://gw.example.test:8443");
    EXPECT_EQ(q7::qt::getEPSUri(session).toString(), "https://gw.example.test:8443/my.policy_host");
    EXPECT_EQ(q7::qt::getProfileUri(session).toString(), "https://gw.example.test:8443/pre/config.php?version=2.0");
    EXPECT_EQ(q7::qt::getBaseURL(QUrl("https://gw/a?b=c")).toString(), "https://gw");
    EXPECT_EQ(q7::qt::getResourceTemplateUri(session).toString(),
              "https://gw.example.test:8443/rovir/resource_template");
    EXPECT_EQ(q7::qt::getNAResourceConfigUri(session, "res").toString(),
              "https://gw.example.test:8443/rovir/vpn/connect.php3?resourcename=res&outform=xml&client_version=1.1");
    EXPECT_EQ(q7::GetInternetServiceByScheme("HTTPS").port, 443);
    EXPECT_THROW(q7::GetInternetServiceByScheme("gopher"), UException);
}

} // namespace

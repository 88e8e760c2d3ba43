// The policy reply's elements into the checker, the machine digest against Python's hashlib, and
// the session cookie.
#include <endscope/PolicyReply.h>

#include "VettorProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <stdexcept>
#include <string>

namespace {

using q7::qt::EPChecker;

TEST(PolicyReply, ElementsInTheirOrderAndRules)
{
    EPChecker checker("/nonexistent");
    checker.deviceInfo = "kept";
    checker.agentExpression = "kept expression";
    checker.packageUrl = "kept url";
    checker.gatewayUrl = "https://old.test/";
    checker.continuousCheck = true;
    const std::string reply =
        "<reply><name>agent &amp; one </name><URL>https%3A%2F%2Fgw%2Etest%2Fa+b%20c</URL><last_agent> 1</last_agent>"
        "<inspector_id>process_checker_inspector</inspector_id><Inspector_id>other</Inspector_id>"
        "<inspector_nonce>n0</inspector_nonce><inspector_data>%22zz%22</inspector_data>"
        "<inspector_continuous_check>true</inspector_continuous_check><security_token>T</security_token>"
        "<inspector_package_url>http%3A%2F%2Fp%2Fx+y</inspector_package_url><inspector_version>1.2.3.4</inspector_version>"
        "</reply>";
    q7::qt::ReadPolicyReply(reply, "5e55c0de", "https://gw.test/my.policy_host", checker);
    EXPECT_EQ(checker.deviceInfo, "kept") << "an absent device_info keeps the field";
    EXPECT_EQ(checker.sessionId, "5e55c0de");
    EXPECT_EQ(checker.agentUrl, "https://gw.test/a+b c");
    EXPECT_EQ(checker.agentName, "agent &amp; one ") << "taken literally";
    EXPECT_FALSE(checker.lastAgent) << "only exactly 1";
    EXPECT_FALSE(checker.continuousCheck) << "only exactly 1";
    EXPECT_EQ(checker.inspectorId, "process_checker_inspector");
    EXPECT_EQ(checker.nonce, "n0");
    EXPECT_EQ(checker.inspectorData, "%22zz%22") << "not decoded";
    EXPECT_EQ(checker.agentExpression, "kept expression");
    EXPECT_EQ(checker.packageUrl, "http://p/x+y");
    EXPECT_EQ(checker.inspectorVersion, "1.2.3.4");
    EXPECT_EQ(checker.securityToken, "T");
    EXPECT_EQ(checker.gatewayUrl, "https://gw.test/my.policy_host");
    EXPECT_TRUE(checker.inspectorName.empty()) << "an absent element empties the field";

    q7::qt::ReadPolicyReply("<last_agent>1</last_agent>", "s", "", checker);
    EXPECT_TRUE(checker.lastAgent);
    EXPECT_TRUE(checker.inspectorId.empty());
    EXPECT_EQ(checker.gatewayUrl, "https://gw.test/my.policy_host") << "an empty current URL keeps it";

    checker.agentName = "before";
    try {
        q7::qt::ReadPolicyReply("<security_token>x</security_token><name>never closed", "s", "", checker);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to find closing tag for name");
    }
    EXPECT_EQ(q7::qt::GetElementContent("<a>1</a><a>2</a>", "a"), "1");
    EXPECT_EQ(q7::qt::GetElementContent("<a><a>x</a></a>", "a"), "<a>x");
    EXPECT_EQ(q7::qt::GetElementContent("<A>x</A>", "a"), "");
    EXPECT_EQ(q7::qt::GetElementContent(std::string("<a>x\0y</a>", 10), "a"), std::string("x\0y", 3));
}

TEST(PolicyReply, MachineHashAndCookie)
{
    const QString hardware = "MacBookPro18,3"
                             "8C3F1A7E-0000-4000-8000-0123456789AB"
                             "ABCDEF01-2345-6789-ABCD-EF0123456789";
    const QString sid = "0123456789abcdef0123456789abcdef";
    posturetest::Child py(
        {VPN_PYTHON, "-c",
         "import hashlib,sys; print(hashlib.sha512((sys.argv[1]+sys.argv[2][-8:]).encode()).hexdigest())",
         hardware.toStdString(), sid.toStdString()},
        {"PATH=/usr/bin:/bin"});
    py.closeInput();
    const std::string expected = py.readAll();
    EXPECT_EQ(py.wait(), 0);
    const QString hash = q7::qt::MachineHash(hardware, sid);
    EXPECT_EQ(hash.size(), 128);
    EXPECT_EQ(hash.toStdString() + "\n", expected);
    EXPECT_EQ(q7::qt::MachineHash("", "abc"),
              QString::fromLatin1(QCryptographicHash::hash("abc", QCryptographicHash::Sha512).toHex()));
    EXPECT_EQ(q7::qt::MachineHash(QString("ab") + QChar(0) + "cd", "12345678"),
              QString::fromLatin1(QCryptographicHash::hash("ab", QCryptographicHash::Sha512).toHex()));

    const QNetworkCookie cookie = q7::qt::createCookie("ZOROzediru", sid + "; MachineHash=" + hash, true);
    EXPECT_EQ(cookie.name(), "ZOROzediru");
    EXPECT_EQ(cookie.value(), (sid + "; MachineHash=" + hash).toUtf8());
    EXPECT_TRUE(cookie.isSecure());
    EXPECT_EQ(cookie.path(), "/");
    EXPECT_TRUE(cookie.domain().isEmpty());
    EXPECT_TRUE(cookie.isSessionCookie());
}

} // namespace

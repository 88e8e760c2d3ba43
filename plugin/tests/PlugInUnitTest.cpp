// The descriptions' element reader, the script literals and hosts of the view, the legacy
// manager over fake libraries built by the tests (codes, loading once, the "8." link, a path
// that would run a shell), and the controller's dispatch: unknown ids, continuous bits, legacy
// callbacks, and a posture check whose controller goes away before its result.
#include <plugin/InspectionHostView.h>
#include <plugin/InspectorController.h>
#include <plugin/InspectorInfo.h>
#include <plugin/InspectorManagerBase.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using lumo::InspectorInfo;

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "plugin_unit_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

[[maybe_unused]] bool RunUntil(const std::function<bool()>& a_done, int a_ms = 10000)
{
    App();
    QElapsedTimer t;
    t.start();
    while (!a_done()) {
        if (t.elapsed() > a_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

TEST(InspectorInfo, ElementReader)
{
    struct Case {
        const char* text;
        const char* name;
        std::optional<QString> value;
    } cases[] = {
        {"<a>x</a>", "a", QStringLiteral("x")},
        {"<A>x</a>", "a", QStringLiteral("x")},
        {"<last_agent> 1\r\n</LAST_AGENT>", "last_agent", QStringLiteral("1")},
        {"<a></a>", "a", QStringLiteral("")},
        {"<a>open only", "a", std::nullopt},
        {"nothing", "a", std::nullopt},
        {"<a>first</a><a>second</a>", "a", QStringLiteral("first")},
        {"<a x=\"1\">attr</a>", "a", std::nullopt},
        {"<a> b c </a>", "a", QStringLiteral("bc")},
        {"<a>&amp;</a>", "a", QStringLiteral("&amp;")},
    };
    for (const Case& c : cases) {
        const auto got = InspectorInfo::getNode(QString::fromLatin1(c.text), QString::fromLatin1(c.name));
        EXPECT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got && c.value) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
}

TEST(InspectorInfo, Description)
{
    InspectorInfo info(QStringLiteral("<inspector_id>file_checker_inspector</inspector_id>"
                                      "<inspector_name>Disk%20It%27s+check%C3%A9 x</inspector_name>"
                                      "<inspector_package_url></inspector_package_url>"
                                      "<inspector_agent_expression>a%2Fb</inspector_agent_expression>"
                                      "<inspector_nonce>%FF</inspector_nonce>"));
    EXPECT_EQ(lumo::text(info.ID()), QStringLiteral("file_checker_inspector"));
    EXPECT_EQ(lumo::text(info.name()), QString::fromUtf8("Disk It's+checkéx"));
    ASSERT_TRUE(info.packageURL().has_value()) << "present but empty";
    EXPECT_TRUE(info.packageURL()->isEmpty());
    EXPECT_FALSE(info.signature().has_value());
    EXPECT_EQ(lumo::text(info.agentExpression()), QStringLiteral("a/b"));
    EXPECT_EQ(lumo::text(info.nonce()), QStringLiteral("%FF")) << "the nonce is taken as it stands";
    EXPECT_EQ(info.version().stringVersion(), QStringLiteral("0.0.0.0"));
    InspectorInfo bad(QStringLiteral("<inspector_name>%FF%FE</inspector_name><inspector_package_url>%C3%A9</inspector_package_url>"
                                     "<inspector_version>1.2.3.4</inspector_version>"));
    EXPECT_EQ(lumo::text(bad.name()), QString()) << "not UTF-8: empty";
    EXPECT_EQ(lumo::text(bad.packageURL()), QString()) << "not ASCII: empty";
    EXPECT_EQ(bad.version().stringVersion(), QStringLiteral("1.2.3.4"));
}

TEST(InspectionHostView, ScriptLiteralsAndHosts)
{
    EXPECT_EQ(lumo::ScriptStringLiteral(QString::fromUtf8("It's a \\ \"x\"\n\r\u2028\u2029</script>")),
              QStringLiteral("It\\'s a \\\\ \\\"x\\\"\\n\\r\\u2028\\u2029\\x3c/script>"));
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://GW.example.test:8443/my.policy_host", "GW.example.test"},
        {"https://user:pw@gw.example.test/x", "gw.example.test"},
        {"http://[2001:db8::1]:80/", "2001:db8::1"},
        {"https://gw.example.test?x=1", "gw.example.test"},
        {"/relative", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lumo::RawHost(QString::fromLatin1(c.url)), QString::fromLatin1(c.host)) << c.url;
}

}  // namespace

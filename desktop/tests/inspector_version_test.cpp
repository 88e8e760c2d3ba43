// Component versions: the "%d.%d.%d.%d" scan and the number-by-number comparison.
#include <desktop/InspectorVersion.h>

#include <gtest/gtest.h>

TEST(InspectorVersion, ParsesLikeTheScanAndAlwaysReformats)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"7.2.5", "7.2.5.0"},         {"", "0.0.0.0"},          {"beta1.2.3.4", "0.0.0.0"},
        {"1.x.3.4", "1.0.0.0"},       {"1.2.3.4.5", "1.2.3.4"}, {"1.2.3.4-beta", "1.2.3.4"},
        {" 07. 2.+5.-1", "7.2.5.-1"}, {"1..2.3", "1.0.0.0"},    {"99999999999.1.1.1", "2147483647.1.1.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InspectorVersion(QString::fromLatin1(c.text)).stringVersion(), QLatin1String(c.expected)) << c.text;
    EXPECT_EQ(InspectorVersion(QString()).stringVersion(), QLatin1String("0.0.0.0"));
    EXPECT_TRUE(InspectorVersion().stringVersion().isNull());
    const InspectorVersion v(QStringLiteral("7.2.5.10"));
    EXPECT_EQ(v.release(), 7);
    EXPECT_EQ(v.year(), 2);
    EXPECT_EQ(v.date(), 5);
    EXPECT_EQ(v.build(), 10);
}

TEST(InspectorVersion, ComparesNumberByNumber)
{
    struct Case {
        const char* first;
        const char* second;
        int expected;
    };
    const Case cases[] = {
        {"-1.0.0.0", "0.0.0.0", -1},  {"7.2.5.10", "7.2.5.9", 1}, {"7.3.0.0", "7.2.9.999", 1},
        {"8.0.0.0", "7.99.99.99", 1}, {"07.2.5", "7.2.5.0", 0},   {"7.2.5.9", "7.2.5.10", -1},
        {"1.2.3.4", "1.2.4.0", -1},
    };
    for (const Case& c : cases) {
        const InspectorVersion a(QString::fromLatin1(c.first));
        const InspectorVersion b(QString::fromLatin1(c.second));
        EXPECT_EQ(InspectorVersion::compare(a, b), c.expected) << c.first << " vs " << c.second;
        EXPECT_EQ(b.compare(a), -c.expected) << c.second << " vs " << c.first;
    }
}

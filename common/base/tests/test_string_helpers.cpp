// Text helpers: splitting, case-insensitive comparison, name=value lines, narrowing with its
// messages, character classes and the small trims.
#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <gtest/gtest.h>

#include <functional>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::string str(const CString& a_s)
{
    return std::string(static_cast<const char*>(a_s), size_t(a_s.GetLength()));
}

class CapturingLog : public IUErrorLog {
public:
    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int) override {}
    int GetLogLevel() override { return 63; }
    int WriteLogItem(const char* a_psz) override
    {
        std::lock_guard<std::mutex> l(m);
        all += a_psz;
        return 0;
    }
    std::mutex m;
    std::string all;
};

struct LogScope {
    CapturingLog log;
    IUErrorLog* previous;
    LogScope() : previous(errorLog) { errorLog = &log; }
    ~LogScope() { errorLog = previous; }
};

} // namespace

TEST(SplitStringTest, Table)
{
    const struct {
        const char* text;
        char sep;
        bool keep, fromEnd;
        int pos;
        const char *left, *right;
    } cases[] = {
        {"name = value", '=', false, false, 5, "name", "value"},
        {"name = value", '=', true, false, 5, "name ", " value"},
        {"a=b=c", '=', false, false, 1, "a", "b=c"},
        {"a=b=c", '=', false, true, 3, "a=b", "c"},
        {"  no separator  ", '=', false, false, -1, "no separator", ""},
        {"  no separator  ", '=', true, false, -1, "  no separator  ", ""},
        {"=x", '=', false, false, 0, "", "x"},
        {"x=", '=', false, false, 1, "x", ""},
        {"", '=', false, false, -1, "", ""},
    };
    for (const auto& c : cases) {
        CString l("old"), r("old");
        EXPECT_EQ(c.pos, SplitString(c.text, l, r, c.sep, c.keep, c.fromEnd)) << c.text;
        EXPECT_EQ(c.left, str(l)) << c.text;
        EXPECT_EQ(c.right, str(r)) << c.text;
        // The text may be one of the outputs: SplitString(s, s, rest) and SplitString(s, first, s).
        CString same(c.text), other("old");
        EXPECT_EQ(c.pos, SplitString(same, same, other, c.sep, c.keep, c.fromEnd)) << c.text;
        EXPECT_EQ(c.left, str(same)) << "left is the text: " << c.text;
        EXPECT_EQ(c.right, str(other)) << "left is the text: " << c.text;
        same = c.text;
        EXPECT_EQ(c.pos, SplitString(same, other, same, c.sep, c.keep, c.fromEnd)) << c.text;
        EXPECT_EQ(c.left, str(other)) << "right is the text: " << c.text;
        EXPECT_EQ(c.right, str(same)) << "right is the text: " << c.text;
    }
    CString l("old"), r("old");
    EXPECT_EQ(-1, SplitString(nullptr, l, r, '='));
    EXPECT_EQ("", str(l));
}

TEST(StrcmpiTest, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(0, strcmpi("Content-Length", "content-LENGTH"));
    EXPECT_EQ(0, _strcmpi("", nullptr));
    EXPECT_LT(strcmpi("abc", "ABD"), 0);
    EXPECT_GT(strcmpi("abcd", "ABC"), 0);
    EXPECT_EQ('[' - 'a', _strcmpi("[", "A")) << "'[' is not folded: compared with folded 'a'";
    EXPECT_NE(0, strcmpi("\xc3\x84", "\xc3\xa4")) << "bytes above 0x7f are not letters here";
}

TEST(ParseNameValueTest, Table)
{
    const struct {
        const char* line;
        bool ok;
        const char *name, *value;
    } cases[] = {
        {"key=value", true, "key", "value"},
        {" key \t= \r value\n", true, "key", "value"},
        {"k==v", true, "k", "=v"},
        {"k=", true, "k", ""},
        {" =v", true, "", "v"}, // a blank counts as a character before "="
        {"=v", false, "unchanged", "unchanged"},
        {"novalue", false, "unchanged", "unchanged"},
        {"", false, "unchanged", "unchanged"},
    };
    for (const auto& c : cases) {
        CString n("unchanged"), v("unchanged");
        EXPECT_EQ(c.ok, ParseNameValue(c.line, n, v)) << c.line;
        EXPECT_EQ(c.name, str(n)) << c.line;
        EXPECT_EQ(c.value, str(v)) << c.line;
    }
}

TEST(NarrowingTest, LimitsAndMessages)
{
    EXPECT_EQ(255, UINT16ToUINT8(255));
    EXPECT_EQ(255, UINT32ToUINT8(255));
    EXPECT_EQ(65535, UINT32ToUINT16(65535));
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { UINT16ToUINT8(256); }, "EXCEPTION - input value is greater then UINT8_MAX, 256"},
        {[] { UINT32ToUINT8(70000); }, "EXCEPTION - input value is greater then UINT8_MAX, 70000"},
        {[] { UINT32ToUINT16(65536); }, "EXCEPTION - input value is greater then UINT16_MAX, 65536"},
        {[] { UINT32ToUINT16(0xFFFFFFFFu); }, "EXCEPTION - input value is greater then UINT16_MAX, 4294967295"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const UException& e) {
            EXPECT_EQ(-1, e.GetErrorCode());
            EXPECT_EQ(c.message, str(e.GetErrorMessage()));
        }
    }
}

TEST(ToUINT16Test, Table)
{
    const struct {
        const char* text;
        unsigned short value;
        bool ok;
    } cases[] = {
        {"0", 0, true},   {" 443 ", 443, true}, {"65535", 65535, true}, {"65536", 7, false}, {"99999999999", 7, false},
        {"-1", 7, false}, {"12a", 7, false},    {"", 7, false},         {nullptr, 7, false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(c.value, toUINT16(c.text, 7, &ok)) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.ok, ok) << (c.text ? c.text : "(null)");
    }
    LogScope scope;
    toUINT16("70000", 1, nullptr);
    EXPECT_NE(std::string::npos, scope.log.all.find("input value is greater then UINT16_MAX"))
        << "the narrowing's error object is built and logs itself";
}

TEST(CheckCharacterSetTest, Table)
{
    const struct {
        const char* text;
        const char* set;
        unsigned long long max;
        bool ok;
    } cases[] = {
        {"1.2,3", "[0-9,.]", 0, true},
        {"12a", "[0-9]", 0, false},
        {"", "[0-9]", 0, false},
        {"123", "[0-9]", 3, true},
        {"1234", "[0-9]", 3, false},
        {"abc", "[^0-9]", 0, true},
        {"ab1", "[^0-9]", 0, false},
        {"a]b", "[]ab]", 0, true},
        {"-a", "[a-]", 0, true},
        {"a-b", "[a-]", 0, false},
        {"Zz_09", "[A-Za-z0-9_]", 0, true},
        {"123", "0-9", 0, false}, // no bracket expression
        {"123", "[]", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ok, checkCharacterSet(c.text, c.set, c.max)) << c.text << " " << c.set;
}

TEST(CheckCharacterSetTest, FailureIsLoggedWithoutTheValue)
{
    LogScope scope;
    EXPECT_FALSE(checkCharacterSet("hunter2!", "[a-z0-9]", 0));
    EXPECT_FALSE(scope.log.all.empty());
    EXPECT_EQ(std::string::npos, scope.log.all.find("hunter2")) << "a checked value may be a secret";
}

TEST(TrimHelpersTest, Table)
{
    CString s("///path/");
    EXPECT_EQ("/path/", str(TrimLeft(s, '/', 2)));
    s = "///path/";
    EXPECT_EQ("path/", str(TrimLeft(s, '/', -1)));
    s = "\"quoted\"";
    EXPECT_EQ("quoted", str(TrimOnce(s, '"', '"')));
    s = "\"\"x\"\"";
    EXPECT_EQ("\"x\"", str(TrimOnce(s, '"', '"')));
    s = "x";
    EXPECT_EQ("x", str(TrimOnce(s, '[', ']')));
}

// CString, createString, the text parsers and StrFormat.
#include <base/CString.h>
#include <base/StrFormat.h>
#include <base/strings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct QuietAsserts {
    QuietAsserts() { g_bAssertToSyslog = false; }
} g_quiet;

std::string S(const CString& a_s)
{
    return a_s.toStdString();
}

TEST(CString, NullAndEmptyShareOneBuffer)
{
    CString a, b(nullptr), c("");
    CString d("x");
    d.Empty();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetString(), b.GetString());
    EXPECT_EQ(a.GetString(), c.GetString());
    EXPECT_EQ(a.GetString(), d.GetString());
    EXPECT_STREQ("", static_cast<const char*>(b));
}

TEST(CString, CopyOnWriteIsolation)
{
    CString orig("shared text");
    CString copy(orig);
    CString assigned;
    assigned = orig;
    EXPECT_EQ(orig.GetString(), copy.GetString()) << "copies share the buffer";
    EXPECT_EQ(orig.GetString(), assigned.GetString());

    copy += "!";
    assigned.MakeUpper();
    CString viaBuffer(orig);
    char* p = viaBuffer.GetBuffer(0);
    p[0] = 'S';
    viaBuffer.ReleaseBuffer(-1);
    CString viaReplace(orig);
    viaReplace.Replace('t', 'T');
    CString viaSetAt(orig);
    viaSetAt.SetAt(1, 'H');

    EXPECT_EQ("shared text", S(orig));
    EXPECT_EQ("shared text!", S(copy));
    EXPECT_EQ("SHARED TEXT", S(assigned));
    EXPECT_EQ("Shared text", S(viaBuffer));
    EXPECT_EQ("shared TexT", S(viaReplace));
    EXPECT_EQ("sHared text", S(viaSetAt));
    EXPECT_NE(orig.GetString(), copy.GetString());
}

TEST(CString, ManyThreadsCopyOneString)
{
    const CString orig("a string copied by many threads at once");
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<CString> kept;
            for (int i = 0; i < 20000; ++i) {
                CString c(orig);
                CString d;
                d = c;
                if (i % 7 == 0)
                    d += static_cast<char>('a' + t); // private copy while others share
                if (c != orig)
                    ++bad;
                if (i % 100 == 0)
                    kept.push_back(d);
                if (kept.size() > 20)
                    kept.erase(kept.begin());
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ("a string copied by many threads at once", S(orig));
}

TEST(CString, AppendAndConcatenate)
{
    CString s("ab");
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(2, s.GetLength());
    s += 'c';
    s += CString("de");
    s += "f";
    EXPECT_EQ("abcdef", S(s));
    s += '\0'; // a zero character is a character of the string
    EXPECT_EQ(7, s.GetLength());
    EXPECT_EQ('\0', s.GetAt(6));
    EXPECT_EQ("x-y", S(CString("x") + '-' + "y"));
    EXPECT_EQ("<ab", S('<' + CString("ab")));
    EXPECT_EQ("pre:ab", S("pre:" + CString("ab")));
    CString self("12");
    self += self;
    EXPECT_EQ("1212", S(self));
    CString big;
    for (int i = 0; i < 1000; ++i)
        big += 'x';
    EXPECT_EQ(1000, big.GetLength());
}

TEST(CString, Searching)
{
    const CString s("abc,def;abc");
    struct {
        int got;
        int want;
    } cases[] = {
        {s.Find('c'), 2},          {s.Find('c', 3), 10},     {s.Find('z'), -1},         {s.Find('a', 100), -1},
        {s.Find('a', -5), 0},      {s.Find("abc"), 0},       {s.Find("abc", 1), 8},     {s.Find("xyz"), -1},
        {s.Find(""), 0},           {s.ReverseFind('a'), 8},  {s.ReverseFind('z'), -1},  {s.FindOneOf(",;"), 3},
        {s.FindOneOf(",;", 4), 7}, {s.FindOneOf("xyz"), -1}, {CString().Find('a'), -1},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
}

TEST(CString, PartsAreClamped)
{
    const CString s("hello");
    struct {
        CString got;
        const char* want;
    } cases[] = {
        {s.Mid(1), "ello"},
        {s.Mid(1, 3), "ell"},
        {s.Mid(3, 100), "lo"},
        {s.Mid(9), ""},
        {s.Mid(-2, 2), "he"},
        {s.Mid(2, -1), ""},
        {s.Left(2), "he"},
        {s.Left(99), "hello"},
        {s.Left(-1), ""},
        {s.Right(3), "llo"},
        {s.Right(99), "hello"},
        {s.Right(0), ""},
        {CString("key=value;x").SpanExcluding("=;"), "key"},
        {CString("12ab").SpanIncluding("0123456789"), "12"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].want, S(cases[i].got)) << "case " << i;
}

TEST(CString, ChangesInPlace)
{
    CString t(" \t\r\n\v\f text \n");
    t.TrimLeft();
    EXPECT_EQ("text \n", S(t));
    t.TrimRight();
    EXPECT_EQ("text", S(t));
    CString r("a.b.c");
    EXPECT_EQ(2, r.Replace(".", "::"));
    EXPECT_EQ("a::b::c", S(r));
    EXPECT_EQ(2, r.Replace("::", ""));
    EXPECT_EQ("abc", S(r));
    EXPECT_EQ(0, r.Replace("", "x"));
    CString rr("aaa");
    EXPECT_EQ(3, rr.Replace("a", "aa")); // replacement text is not searched again
    EXPECT_EQ("aaaaaa", S(rr));
    CString m("MiXeD 123 ÄB");
    m.MakeLower();
    EXPECT_EQ("mixed 123 \xC3\x84"
              "b",
              S(m));
    CString q("'quoted'");
    q.TrimLeft('\'').TrimRight('\'');
    EXPECT_EQ("quoted", S(q));
    CString del("abcdef");
    del.Delete(1, 2);
    del.Insert(0, "__");
    del.Insert(100, '!');
    EXPECT_EQ("__adef!", S(del));
}

TEST(CString, Comparison)
{
    struct {
        const char* a;
        const char* b;
        int exact;  // sign
        int nocase; // exact value
    } cases[] = {
        {"abc", "abc", 0, 0},
        {"ABC", "abc", -1, 0},
        {"abc", "abd", -1, 'c' - 'd'},
        {"ab", "abc", -1, -'c'},
        {"Zeta", "alpha", -1, 'z' - 'a'},
        {"[", "{", -1, '[' - '{'},
        {"", "", 0, 0},
    };
    for (const auto& c : cases) {
        CString a(c.a);
        int e = a.Compare(c.b);
        EXPECT_EQ(c.exact, (e > 0) - (e < 0)) << c.a << " vs " << c.b;
        EXPECT_EQ(c.nocase, a.CompareNoCase(c.b)) << c.a << " vs " << c.b;
    }
    EXPECT_TRUE(CString("x") == "x");
    EXPECT_FALSE(CString("x") == "xy");
    EXPECT_TRUE(CString("a") < CString("b"));
}

TEST(CString, FormatAndBuffers)
{
    CString f;
    f.Format("%s-%d-%05.1f", "v", 42, 3.14159);
    EXPECT_EQ("v-42-003.1", S(f));
    std::string longText(3000, 'q');
    f.Format("[%s]", longText.c_str());
    EXPECT_EQ(3002, f.GetLength());
    CString fc(CString::FORMAT, "%u:%x", 7u, 255u);
    EXPECT_EQ("7:ff", S(fc));
    EXPECT_EQ("n=5", S(SFormat("n=%d", 5)));

    CString b;
    char* p = b.GetBuffer(10);
    std::snprintf(p, 11, "%s", "0123456789");
    b.ReleaseBuffer(-1);
    EXPECT_EQ("0123456789", S(b));
    b.GetBuffer(0);
    b.ReleaseBuffer(4);
    EXPECT_EQ("0123", S(b));
    // A copy taken while the buffer is out (by copy or by assignment) keeps the text as it stood:
    // what is written through the buffer afterwards never shows in it.
    for (int nWritten : {1, 40, 4000}) {
        CString w("ab");
        char* q = w.GetBuffer(nWritten);
        CString copied(w);
        CString assigned;
        assigned = w;
        std::memset(q, 'w', static_cast<size_t>(nWritten));
        q[nWritten] = '\0';
        w.ReleaseBuffer(-1);
        EXPECT_EQ(std::string(static_cast<size_t>(nWritten), 'w'), S(w)) << nWritten;
        EXPECT_EQ("ab", S(copied)) << nWritten;
        EXPECT_EQ("ab", S(assigned)) << nWritten;
        EXPECT_NE(static_cast<const char*>(copied), static_cast<const char*>(w));
        CString copied2(w);
        w.GetBuffer(0);
        CString copied3(w);
        w.SetAt(0, 'x');
        w.ReleaseBuffer(nWritten);
        EXPECT_EQ(nWritten, w.GetLength());
        EXPECT_EQ('w', copied2.GetAt(0));
        EXPECT_EQ('w', copied3.GetAt(0));
        // Released: copies share again.
        CString shared(w);
        EXPECT_EQ(static_cast<const char*>(shared), static_cast<const char*>(w));
    }
    CString n("abc", 2);
    EXPECT_EQ("ab", S(n));
    EXPECT_EQ('\0', n.GetAt(5)) << "an index out of range reports and gives NUL";
}

TEST(CreateString, Conversions)
{
    struct {
        CString got;
        const char* want;
    } cases[] = {
        {createString(static_cast<const char*>(nullptr), -1, "fallback"), "fallback"},
        {createString("abcdef", 3, "x"), "abc"},
        {createString("ab\0cd", 5, "x"), "ab"},
        {createString("abcdef", 0, "x"), "abcdef"},
        {createString("abcdef", -1, "x"), "abcdef"},
        {createString("abc", 10, "x"), "abc"},
        {createString(std::string("std")), "std"},
        {createString(true), "true"},
        {createString(false), "false"},
        {createString(-42), "-42"},
        {createString(4294967295u), "4294967295"},
        {createString(18446744073709551615ull), "18446744073709551615"},
        {createString(static_cast<unsigned long>(7)), "7"},
        {createString(static_cast<const void*>(nullptr)), "0x0000000000000000"},
        {createString(reinterpret_cast<const void*>(0xabcdef)), "0x0000000000abcdef"},
        {createString(L"\u00e9t\u20ac"), "\xC3\xA9t\xE2\x82\xAC"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].want, S(cases[i].got)) << "case " << i;
}

TEST(Parsers, SignedAndUnsigned)
{
    struct {
        const char* text;
        bool intOk;
        int intValue;
        bool dwOk;
        DWORD dwValue;
    } cases[] = {
        {"42", true, 42, true, 42},
        {"  17 \t", true, 17, true, 17},
        {"-5", true, -5, false, 0},
        {"+8", true, 8, false, 0},
        {"4x", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"   ", false, 0, false, 0},
        {nullptr, false, 0, false, 0},
        {"2147483647", true, INT_MAX, true, 2147483647u},
        {"2147483648", false, 0, true, 2147483648u},
        {"-2147483648", true, INT_MIN, false, 0},
        {"4294967295", false, 0, true, 4294967295u},
        {"4294967296", false, 0, false, 0},
        {"1 2", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        bool ok = !c.intOk;
        int v = toInt(c.text, -99, &ok);
        EXPECT_EQ(c.intOk, ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.intOk ? c.intValue : -99, v) << (c.text ? c.text : "(null)");
        ok = !c.dwOk;
        DWORD d = toDWORD(c.text, 77, &ok);
        EXPECT_EQ(c.dwOk, ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.dwOk ? c.dwValue : 77u, d) << (c.text ? c.text : "(null)");
    }
    EXPECT_EQ(18446744073709551615ull, toUINT64("18446744073709551615"));
    EXPECT_EQ(5ull, toUINT64("18446744073709551616", 5));
    EXPECT_EQ(-9000000000LL, toINT64("-9000000000"));
    EXPECT_EQ(3u, toUINT("x", 3));
}

TEST(Parsers, Bool)
{
    struct {
        const char* text;
        bool def;
        bool want;
        bool ok;
    } cases[] = {
        {"true", false, true, true},    {" TRUE ", false, true, true}, {"False", true, false, true},
        {"yes", false, false, false},   {"yes", true, true, false},    {"", true, true, false},
        {nullptr, false, false, false}, {"1", false, false, false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(c.want, toBool(c.text, c.def, &ok)) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.ok, ok) << (c.text ? c.text : "(null)");
    }
}

TEST(StrFormat, PlaceholderRules)
{
    struct {
        std::string got;
        const char* want;
    } cases[] = {
        {sfmt("%1, %2", "Connected", 3).c_str(), "Connected, 3"},
        {sfmt("%2 then %1", "x", "y").c_str(), "y then x"},
        {sfmt("%1 and %1 again", "a").c_str(), "a and a again"},
        {sfmt("%0-%1", "zero", "one").c_str(), "zero-one"},
        // argument texts are literal: no placeholder or "%%" inside them is touched
        {sfmt("%1 %2", "%2", "b").c_str(), "%2 b"},
        {sfmt("%1 %2", "%1%1", "b").c_str(), "%1%1 b"},
        {sfmt("%1", "100%%").c_str(), "100%%"},
        {sfmt("%1|%2", "%%", "%%1").c_str(), "%%|%%1"},
        // "%%" in the template is one percent sign and never starts a placeholder
        {sfmt("rate %1%%", 5).c_str(), "rate 5%"},
        {sfmt("%%1 is %1", "x").c_str(), "%1 is x"},
        {sfmt("%%%1", "x").c_str(), "%x"},
        // append mode when no placeholder is left; unfilled placeholders stay
        {sfmt("PAC file url", "http://p/x.pac").c_str(), "PAC file url, http://p/x.pac"},
        {sfmt("%3 %1", "a", "b", "c").c_str(), "b a, c"},
        {sfmt("%1 %2", "a").c_str(), "a %2"},
        {StrFormat("no placeholder").arg("dropped").c_str(), "no placeholder"},
        {sfmt("%1, %2", "appended %1", "x").c_str(), "appended %1, x"},
        {sfmt("", "only").c_str(), ", only"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
}

TEST(StrFormat, ArgumentForms)
{
    const char* nullText = nullptr;
    struct {
        std::string got;
        const char* want;
    } cases[] = {
        {sfmt("%1", true).c_str(), "true"},
        {sfmt("%1", false).c_str(), "false"},
        {sfmt("%1", -7).c_str(), "-7"},
        {sfmt("%1", static_cast<unsigned char>(200)).c_str(), "200"},
        {sfmt("%1", static_cast<unsigned short>(65535)).c_str(), "65535"},
        {sfmt("%1", 4294967295u).c_str(), "4294967295"},
        {sfmt("%1", 18446744073709551615ull).c_str(), "18446744073709551615"},
        {sfmt("%1", -9223372036854775807LL - 1).c_str(), "-9223372036854775808"},
        {sfmt("%1", '"').c_str(), "\""},
        {sfmt("[%1]", nullText).c_str(), "[]"},
        {sfmt("%1", CString("cs")).c_str(), "cs"},
        {sfmt("%1", std::string("std")).c_str(), "std"},
        {sfmt("%1", L"w\u00e9").c_str(), "w\xC3\xA9"},
        {sfmt("%1", static_cast<const void*>(nullptr)).c_str(), "0x0000000000000000"},
        {StrFormat("%1").argHex(-4).c_str(), "0xfffffffc"},
        {StrFormat("%1").argHex(static_cast<DWORD>(0x80004005)).c_str(), "0x80004005"},
        {StrFormat("%1").argHex(255ull).c_str(), "0xff"},
        {sfmt("%1, %2", "code", Hex(0)).c_str(), "code, 0x0"},
        {sfmt("%1", Hex(-1LL)).c_str(), "0xffffffffffffffff"},
        {sfmt("%1, %2", "outer", sfmt("%1 %2", "inner", "%1")).c_str(), "outer, inner %1"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
    CString asString = sfmt("%1=%2", "k", 1);
    EXPECT_EQ("k=1", S(asString));
}

} // namespace

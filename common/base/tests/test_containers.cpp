// CArray, CList, UObject/UList, AutoMemory, CUbuffer and the property lists.
#include <base/AutoMemory.h>
#include <base/CArray.h>
#include <base/CList.h>
#include <base/CUbuffer.h>
#include <base/UObject.h>
#include <base/UPropertyList.h>

#include <gtest/gtest.h>

#include <atomic>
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

struct Route {
    unsigned dest;
    unsigned mask;
};

TEST(CArray, GrowRemoveAppend)
{
    CArray<unsigned int, unsigned int> a;
    for (unsigned i = 0; i < 3000; ++i)
        ASSERT_EQ(static_cast<int>(i), a.Add(i * 3));
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(static_cast<unsigned>(i) * 3, a.GetAt(i)) << "kept across growth";
    a.RemoveAt(1, 2);
    EXPECT_EQ(2998, a.GetSize());
    EXPECT_EQ(9u, a.GetAt(1)) << "following elements move down";
    a.SetSize(0, -1);
    EXPECT_EQ(0, a.GetCount());

    CArray<Route, Route> routes;
    routes.SetAtGrow(0, Route{1, 2});
    routes.SetAtGrow(3, Route{7, 8});
    ASSERT_EQ(4, routes.m_nSize);
    EXPECT_EQ(0u, routes.GetAt(1).dest) << "new elements are zero-filled";
    EXPECT_EQ(0u, routes.GetAt(2).mask);
    routes.ElementAt(0).mask = 99; // a reference into the array
    EXPECT_EQ(99u, routes.GetAt(0).mask);

    CArray<CString, CString> names;
    names.Add("a");
    names.Add("b");
    names.SetAtGrow(2, names.ElementAt(0)); // an argument from inside the array while it grows
    CArray<CString, CString> more;
    more.Add("c");
    names.Append(more);
    names.Append(names);
    ASSERT_EQ(8, names.GetSize());
    EXPECT_EQ("a,b,a,c,a,b,a,c", S(names[0] + "," + names[1] + "," + names[2] + "," + names[3] + "," + names[4] + "," +
                                   names[5] + "," + names[6] + "," + names[7]));
    CArray<CString, CString> copy(names);
    copy.ElementAt(0) = "changed";
    EXPECT_EQ("a", S(names[0]));
    names.InsertAt(1, "ins", 2);
    EXPECT_EQ("ins", S(names[2]));
    EXPECT_EQ("b", S(names[3]));
}

TEST(CArray, BadIndexesReportAndStaySafe)
{
    CArray<int*, int*> ptrs;
    int x = 5;
    ptrs.Add(&x);
    EXPECT_EQ(nullptr, ptrs.GetAt(1));
    EXPECT_EQ(nullptr, ptrs.GetAt(-1));
    EXPECT_THROW(ptrs.ElementAt(1), UException);
    ptrs.RemoveAt(0, 5); // out of range: reported, nothing removed
    EXPECT_EQ(1, ptrs.GetSize());
    ptrs.RemoveAll();
    EXPECT_EQ(5, x) << "pointer elements are never deleted";
}

TEST(CList, BlocksFreeListAndOrder)
{
    CList<CString, const CString&> list(10);
    for (int i = 0; i < 25; ++i)
        list.AddTail(CString(std::to_string(i))); // three blocks
    EXPECT_EQ(25, list.GetCount());
    EXPECT_EQ("0", S(list.GetHead()));
    EXPECT_EQ("24", S(list.GetTail()));
    EXPECT_EQ("0", S(list.RemoveHead()));
    EXPECT_EQ("24", S(list.RemoveTail()));
    list.AddHead("head");
    POSITION p7 = list.Find("7");
    ASSERT_NE(nullptr, p7);
    EXPECT_EQ(nullptr, list.Find("7", p7)) << "search starts after the given position";
    list.RemoveAt(p7);
    EXPECT_EQ(nullptr, list.Find("7"));
    std::string walk;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        walk += S(list.GetNext(pos)) + " ";
    EXPECT_EQ("head 1 2 3 4 5 6 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 ", walk);
    for (int round = 0; round < 3; ++round) { // nodes are recycled; emptying frees the blocks
        while (!list.IsEmpty())
            list.RemoveHead();
        for (int i = 0; i < 15; ++i)
            list.AddTail("r");
    }
    EXPECT_EQ(15, list.GetCount());
    list.RemoveAll();
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ("", S(list.RemoveHead())) << "an empty list reports and gives a default";
    EXPECT_THROW(list.GetHead(), UException) << "no node to read: thrown, not dereferenced";
    POSITION none = nullptr;
    EXPECT_THROW(list.GetNext(none), UException);
    CList<int, int> ints;
    ints.AddTail(1);
    ints.AddTail(2);
    CList<int, int> copy(ints);
    copy.RemoveHead();
    EXPECT_EQ(2, ints.GetCount());
    EXPECT_EQ(2, copy.GetHead());
}

struct Counted : UObject {
    explicit Counted(std::atomic<int>& a_alive) : alive(a_alive) { ++alive; }
    ~Counted() override { --alive; }
    std::atomic<int>& alive;
};

TEST(UList, OwnsNothingUnlessAsked)
{
    std::atomic<int> alive{0};
    std::vector<std::unique_ptr<Counted>> owned;
    {
        UList list;
        for (int i = 0; i < 3; ++i) {
            owned.push_back(std::make_unique<Counted>(alive));
            EXPECT_EQ(i, list.addObject(owned.back().get()));
        }
        EXPECT_EQ(owned[1].get(), list.getObject(1));
        EXPECT_EQ(nullptr, list.getObject(3));
        EXPECT_TRUE(list.removeObject2(owned[0].get()));
        EXPECT_FALSE(list.removeObject2(owned[0].get()));
        EXPECT_EQ(owned[2].get(), list.removeObject(1));
        EXPECT_EQ(1, list.getCount());
    }
    EXPECT_EQ(3, alive.load()) << "destroying the list deletes nothing";
    UList list;
    for (int i = 0; i < 4; ++i)
        list.addObject(new Counted(alive));
    list.deleteObjects();
    EXPECT_EQ(3, alive.load());
    EXPECT_EQ(0, list.getCount());

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                list.addObject(nullptr);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(2000, list.getCount());
}

TEST(UObject, ErrorCodeAndText)
{
    UObject o;
    EXPECT_EQ(0, o.getErrorCode());
    EXPECT_TRUE(o.getErrorText().IsEmpty());
    o.setError(110, "Connection timed out");
    EXPECT_EQ(110, o.getErrorCode());
    EXPECT_EQ("Connection timed out", S(o.getErrorText()));
}

TEST(AutoMemory, AllocateExpandEnsure)
{
    AutoMemory m(8);
    ASSERT_EQ(8, m.size());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0, m.data()[i]);
    m.data()[7] = 0x5a;
    BYTE* p = m.expand(4000);
    EXPECT_EQ(4008, m.size());
    EXPECT_EQ(0x5a, p[7]);
    EXPECT_EQ(0, p[4007]);
    EXPECT_EQ(p, m.ensure(100)) << "large enough already";
    m.ensure(10000);
    EXPECT_EQ(10000, m.size());
    EXPECT_EQ(0x5a, m.data()[7]);
    AutoMemory empty;
    EXPECT_NE(nullptr, empty.expand(0)) << "an empty buffer is allocated";
    try {
        AutoMemory bad(-1);
        FAIL();
    } catch (const UException& e) {
        EXPECT_EQ(-1, e.GetErrorCode());
        EXPECT_STREQ("EXCEPTION - malloc error (size), -1", e.GetErrorMessage());
    }
}

TEST(CUbuffer, CopyAppendConsume)
{
    CUbuffer b("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(17, b.getSize());
    b.append("\r\n");
    b.append("\0x", 2);
    EXPECT_EQ(21, b.getSize());
    b.consume(9);
    EXPECT_STREQ("200 OK\r\n\r\n", b.getData());
    b.consume(100);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_STREQ("", CUbuffer(nullptr).getData());
}

TEST(UPropertyList, ParseTable)
{
    struct {
        const char* text;
        const char* itemSep;
        const char* pairSep;
        int count;
        const char* written; // toString with the same separators
    } cases[] = {
        {"a=1&b=2", "&", "=", 2, "a=1&b=2"},
        {"  a = 1 & b=2  ", "&", "=", 2, "a=1&b=2"},
        {"a=1&&b=2&", "&", "=", 2, "a=1&b=2"},
        {"& &a=1", "&", "=", 1, "a=1"},
        {"a=1&A=3&b=2", "&", "=", 2, "a=3&b=2"}, // a repeated name keeps its place, takes the later value
        {"flag&x=1", "&", "=", 2, "flag=&x=1"},
        {"k=v=w", "&", "=", 1, "k=v=w"},
        {"=v", "&", "=", 1, "=v"},
        {"", "&", "=", 0, ""},
        {"a:1;b:2", ";", ":", 2, "a:1;b:2"},
        {"one=1\r\ntwo=2\r\n", "\r\n", "=", 2, "one=1\r\ntwo=2"},
    };
    for (const auto& c : cases) {
        UPropertyList list;
        list.setVar("stale", "x");
        EXPECT_EQ(c.count, list.initFromValNameString(c.text, c.itemSep, c.pairSep)) << c.text;
        EXPECT_EQ(c.count, list.getCount()) << c.text;
        EXPECT_EQ(c.written, S(list.toString(c.itemSep, c.pairSep))) << c.text;
    }
    UHashTable nullText;
    EXPECT_EQ(0, nullText.initFromValNameString(nullptr));
    UHashTable lines;
    EXPECT_EQ(2, lines.fromString("HOST=gw\nPORT = 443\n\n"));
    EXPECT_EQ(443, lines.getVarAsInt("port", 0));
    UHashTable chars;
    EXPECT_EQ(2, chars.initFromValNameString("a=1&b=2", '&', '='));
    EXPECT_EQ("a:1,b:2", S(chars.toString(',', ':')));
}

TEST(UPropertyList, WriteParseRoundTrip)
{
    UPropertyList out;
    out.setVar("HOST", "vpn.example.com");
    out.setVarAsInt("PORT", 443);
    out.setVar("EMPTY", "");
    out.setVarAsUInt("MTU", 4000000000u);
    out.setVar("Path", "/myvpn?sess=abc");
    const char* seps[][2] = {{"&", "="}, {"\n", "="}, {";", ":"}};
    for (const auto& s : seps) {
        CString text = out.toString(s[0], s[1]);
        UPropertyList in;
        ASSERT_EQ(out.getCount(), in.initFromValNameString(text, s[0], s[1])) << S(text);
        for (int i = 0; i < out.getCount(); ++i) {
            EXPECT_EQ(S(out.getNameByIndex(i)), S(in.getNameByIndex(i)));
            EXPECT_EQ(S(out.getValByIndex(i)), S(in.getValByIndex(i)));
        }
        EXPECT_EQ(S(text), S(in.toString(s[0], s[1])));
    }
}

TEST(UPropertyList, Accessors)
{
    UPropertyList l;
    l.setVar("Host", "a");
    l.setVar("port", "  -7xyz");
    l.setVar("bad", "abc");
    l.setVar("big", "99999999999");
    l.setVar("neg", "-1");
    l.setVar("HOST", "b"); // replaces in place, keeps the first spelling
    EXPECT_EQ(5, l.getCount());
    EXPECT_EQ("Host", S(l.getNameByIndex(0)));
    EXPECT_EQ("b", S(l.getVar("host", "d")));
    EXPECT_EQ("d", S(l.getVar("missing", "d")));
    EXPECT_EQ("", S(l.getVar("missing")));
    EXPECT_NE(nullptr, l.getItemByName("PORT"));
    EXPECT_EQ(nullptr, l.getItemByName("none"));
    struct {
        const char* name;
        int asInt;
        unsigned asUInt;
    } cases[] = {
        {"port", -7, 4294967289u},        {"bad", 11, 12u},         {"missing", 11, 12u},
        {"big", 2147483647, 4294967295u}, {"neg", -1, 4294967295u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.asInt, l.getVarAsInt(c.name, 11)) << c.name;
        EXPECT_EQ(c.asUInt, l.getVarAsUInt(c.name, 12)) << c.name;
    }
    EXPECT_EQ("z", S(l.getNameByIndex(9, "z")));
    EXPECT_EQ("z", S(l.getValByIndex(-1, "z")));
    EXPECT_TRUE(l.unsetVar("BAD"));
    EXPECT_FALSE(l.unsetVar("bad"));
    EXPECT_EQ("Host=b&port=  -7xyz&big=99999999999&neg=-1", S(l.toString()));

    UPropertyList copy(l);
    copy.setVar("host", "changed");
    EXPECT_EQ("b", S(l.getVar("host")));
    UPropertyList& same = copy;
    copy = same; // self-assignment does nothing
    EXPECT_EQ(4, copy.getCount());
    UHashTable sum;
    sum.setVar("first", "1");
    sum += l;
    EXPECT_EQ(5, sum.getCount());
    EXPECT_EQ("first", S(sum.getNameByIndex(0)));
    sum.removeAll();
    EXPECT_TRUE(sum.isEmpty());

    UHashTable pieces;
    EXPECT_EQ(3, pieces.initFromString("  10.0.0.1, 10.0.0.2 ,, 10.0.0.3 ", ',', "dns"));
    EXPECT_EQ("dns0=10.0.0.1&dns1=10.0.0.2&dns2=10.0.0.3", S(pieces.toString()));
    EXPECT_EQ(0, pieces.initFromString("   ", ',', "dns"));
}

} // namespace

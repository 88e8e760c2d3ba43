// The route record's reader over what a killed daemon may leave (cut lines, refused outcomes,
// undone changes, foreign files) and its writer's file.
#include <daemon/routing/RouteRecord.h>

#include "UProcess.h"

#include <platform/CMacOSXRouteTable.h>
#include <routing/model_backend.h>
#include <routing/route_msg.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

bsd_sockaddr_in In(const char* a_pszAddr)
{
    bsd_sockaddr_in sa{};
    sa.sin_len = sizeof(sa);
    sa.sin_family = BSD_AF_INET;
    inet_pton(AF_INET, a_pszAddr, &sa.sin_addr);
    return sa;
}

std::vector<uint8_t> Message(uint8_t a_nType, const char* a_pszDst, const char* a_pszMask, const char* a_pszGw,
                             uint16_t a_nIndex, uint32_t a_nHopcount = 0)
{
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = a_nType;
    hdr.rtm_index = a_nIndex;
    hdr.rtm_inits = BSD_RTV_HOPCOUNT;
    hdr.rtm_rmx.rmx_hopcount = a_nHopcount;
    hdr.rtm_flags = static_cast<int32_t>(BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC);
    const bsd_sockaddr_in dst = In(a_pszDst), gw = In(a_pszGw), mask = In(a_pszMask);
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = reinterpret_cast<const bsd_sockaddr*>(&dst);
    slots[1] = reinterpret_cast<const bsd_sockaddr*>(&gw);
    slots[2] = reinterpret_cast<const bsd_sockaddr*>(&mask);
    return rt_build_msg(hdr, slots);
}

std::string Hex(const std::vector<uint8_t>& a_bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : a_bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

const std::string kHeader = "tund route record 1\n";
const std::string kDelDefault = "- " + Hex(Message(BSD_RTM_DELETE, "0.0.0.0", "0.0.0.0", "192.0.2.1", 2)) + "\n";
const std::string kAddDefault = "+ " + Hex(Message(BSD_RTM_ADD, "0.0.0.0", "0.0.0.0", "192.0.2.1", 2)) + "\n";
const std::string kAddTunnel = "+ " + Hex(Message(BSD_RTM_ADD, "0.0.0.0", "128.0.0.0", "198.51.100.9", 7)) + "\n";
const std::string kDelTunnel = "- " + Hex(Message(BSD_RTM_DELETE, "0.0.0.0", "128.0.0.0", "198.51.100.9", 7)) + "\n";

// The machine's own route the repair cases change: 203.0.113.0/24 via 192.0.2.1 on if#1, metric 5.
CModelRouteBackend::Route InsertMachineRoute(CModelRouteBackend& a_model)
{
    CModelRouteBackend::Route r;
    CModelRouteBackend::parse("203.0.113.0", &r.dst);
    r.prefix = 24;
    CModelRouteBackend::parse("192.0.2.1", &r.gateway);
    r.ifindex = 1;
    r.flags = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC;
    r.hopcount = 5;
    a_model.insert(r);
    return r;
}

void WriteFile(const std::string& a_path, const std::string& a_text, mode_t a_mode)
{
    std::ofstream(a_path, std::ios::binary) << a_text;
    chmod(a_path.c_str(), a_mode);
}

struct ReadCase {
    const char* name;
    std::string text;
    int outstanding;            // changes still owed after the reading
    std::string firstDescribed; // the first one, as the log names it
};

TEST(RouteRecordRead, WhatAKilledRunLeft)
{
    const ReadCase cases[] = {
        {"a delete", kHeader + kDelDefault, 1, "removed 0.0.0.0/0 via 192.0.2.1 if#2"},
        {"cut short by the crash", kHeader + kDelDefault.substr(0, kDelDefault.size() - 9), 0, ""},
        {"last line without its end", kHeader + kAddTunnel + kDelDefault.substr(0, kDelDefault.size() - 1), 1,
         "added 0.0.0.0/1 via 198.51.100.9 if#7"},
        {"refused by the system", kHeader + kDelDefault + "x\n", 0, ""},
        {"answer lost: counts as made", kHeader + kAddTunnel, 1, "added 0.0.0.0/1 via 198.51.100.9 if#7"},
        {"undone by the run", kHeader + kDelDefault + kAddTunnel + kDelTunnel + kAddDefault, 0, ""},
        {"malformed lines skipped", kHeader + "- zz\n+ 0102\n? " + Hex({1, 2}) + "\n" + kDelDefault, 1,
         "removed 0.0.0.0/0 via 192.0.2.1 if#2"},
        {"type of the line and message differ", kHeader + "+ " + kDelDefault.substr(2), 0, ""},
        {"no header", kDelDefault, 0, ""},
        {"empty", "", 0, ""},
    };
    for (const ReadCase& c : cases) {
        RouteRecord record("/nonexistent/record");
        record.LoadText(c.text);
        EXPECT_EQ(c.outstanding, record.OutstandingCount()) << c.name;
        if (c.outstanding > 0 && record.OutstandingCount() > 0) {
            EXPECT_EQ(c.firstDescribed, RouteRecord::Describe(*record.Outstanding().front())) << c.name;
        }
    }
}

struct FileCase {
    const char* name;
    std::function<void(const std::string&)> make;
    int result;
};

TEST(RouteRecordRead, OnlyRootsOwnFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make root-owned and foreign files";
    UTempDir dir;
    const std::string text = kHeader + kDelDefault;
    const FileCase cases[] = {
        {"root's 0600", [&](const std::string& p) { WriteFile(p, text, 0600); }, 0},
        {"missing", [](const std::string&) {}, 0},
        {"readable by others", [&](const std::string& p) { WriteFile(p, text, 0644); }, -1},
        {"another owner",
         [&](const std::string& p) {
             WriteFile(p, text, 0600);
             ASSERT_EQ(0, chown(p.c_str(), 65534, 65534));
         },
         -1},
        {"a link to root's file",
         [&](const std::string& p) {
             WriteFile(p + ".target", text, 0600);
             ASSERT_EQ(0, symlink((p + ".target").c_str(), p.c_str()));
         },
         -1},
        {"a second name of it",
         [&](const std::string& p) {
             WriteFile(p + ".other", text, 0600);
             ASSERT_EQ(0, link((p + ".other").c_str(), p.c_str()));
         },
         -1},
        {"a folder", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }, -1},
    };
    int n = 0;
    for (const FileCase& c : cases) {
        const std::string path = dir.file("record" + std::to_string(n++));
        c.make(path);
        RouteRecord record(path.c_str());
        EXPECT_EQ(c.result, record.Load()) << c.name;
        EXPECT_EQ(c.result == 0 && std::string(c.name) != "missing" ? 1 : 0, record.OutstandingCount()) << c.name;
    }
}

TEST(RouteRecordWrite, BeforeEachChangeAndGoneWhenNothingIsOwed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the record is root's";
    UTempDir dir;
    const std::string path = dir.file("routes.record");
    const std::vector<uint8_t> del = Message(BSD_RTM_DELETE, "0.0.0.0", "0.0.0.0", "192.0.2.1", 2);
    const std::vector<uint8_t> add = Message(BSD_RTM_ADD, "0.0.0.0", "128.0.0.0", "198.51.100.9", 7);
    const std::vector<uint8_t> refused = Message(BSD_RTM_ADD, "203.0.113.0", "255.255.255.0", "192.0.2.1", 2);
    {
        RouteRecord record(path.c_str());
        ASSERT_TRUE(record.RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(del.data()), del.size()));
        // Written before the change is made: a crash here still leaves it.
        RouteRecord early(path.c_str());
        ASSERT_EQ(0, early.Load());
        EXPECT_EQ(1, early.OutstandingCount());
        record.ChangeOutcome(true);
        ASSERT_TRUE(record.RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(add.data()), add.size()));
        record.ChangeOutcome(true);
        ASSERT_TRUE(record.RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(refused.data()), refused.size()));
        record.ChangeOutcome(false);
        record.Sync();
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0u, st.st_gid);
        RouteRecord later(path.c_str());
        ASSERT_EQ(0, later.Load());
        EXPECT_EQ(2, later.OutstandingCount());
        // Compacted: the same two, nothing else.
        ASSERT_EQ(0, record.Compact());
        RouteRecord compacted(path.c_str());
        ASSERT_EQ(0, compacted.Load());
        EXPECT_EQ(2, compacted.OutstandingCount());
        // The run's own undo of both: nothing owed, no file.
        std::vector<uint8_t> undoAdd = add, undoDel = del;
        undoAdd[3] = BSD_RTM_DELETE;
        undoDel[3] = BSD_RTM_ADD;
        for (auto* m : {&undoAdd, &undoDel}) {
            ASSERT_TRUE(record.RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(m->data()), m->size()));
            record.ChangeOutcome(true);
        }
        EXPECT_EQ(0, record.OutstandingCount());
        ASSERT_EQ(0, record.Compact());
    }
    EXPECT_NE(0, access(path.c_str(), F_OK));
}

// A killed run's changes against the model of the BSD kernel, then the repair of a later run:
// the machine's route 203.0.113.0/24 via 192.0.2.1 with metric 5 comes back exactly as it was.
struct Step {
    uint8_t type;
    const char* gw;
    uint32_t hopcount;
};
struct RepairCase {
    const char* name;
    bool machineRoute;            // the machine had the route before the run
    std::vector<Step> made;       // answered changes, in order
    std::vector<Step> unanswered; // then at most one sent whose answer the kill took
    const char* gwAfter;          // the route after the repair (null: none)
    uint32_t hopcountAfter;
    bool unansweredSent = true; // false: the kill came before it was sent
};

struct ModelRoute {
    bool present = false;
    std::string gw;
    uint32_t hopcount = 0;
};

ModelRoute RouteOf(const CModelRouteBackend& a_model)
{
    ModelRoute out;
    bsd_sockaddr_storage dst;
    CModelRouteBackend::parse("203.0.113.0", &dst);
    for (const CModelRouteBackend::Route& r : a_model.routes()) {
        if (r.prefix != 24 || std::memcmp(&r.dst, &dst, sizeof(bsd_sockaddr_in)) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        if (r.gateway.ss_family == BSD_AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const bsd_sockaddr_in&>(r.gateway).sin_addr, text, sizeof(text));
        out = ModelRoute{true, text, r.hopcount};
    }
    return out;
}

TEST(RouteRecordRepair, EachRouteComesBackAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the record is root's";
    const RepairCase cases[] = {
        {"an add of another metric after the delete",
         true,
         {{BSD_RTM_DELETE, "192.0.2.1", 5}, {BSD_RTM_ADD, "192.0.2.1", 1}},
         {},
         "192.0.2.1",
         5},
        {"the stand-in copy of metric 1000 deleted under the kept metric",
         true,
         {{BSD_RTM_DELETE, "192.0.2.1", 5},
          {BSD_RTM_ADD, "192.0.2.1", 1000},
          {BSD_RTM_DELETE, "192.0.2.1", 5},
          {BSD_RTM_DELETE, "192.0.2.1", 1000}},
         {},
         "192.0.2.1",
         5},
        {"a change", true, {{BSD_RTM_CHANGE, "192.0.2.3", 1}}, {}, "192.0.2.1", 5},
        {"a change, then the changed route deleted",
         true,
         {{BSD_RTM_CHANGE, "192.0.2.3", 1}, {BSD_RTM_DELETE, "192.0.2.3", 1}},
         {},
         "192.0.2.1",
         5},
        {"two changes", true, {{BSD_RTM_CHANGE, "192.0.2.3", 1}, {BSD_RTM_CHANGE, "192.0.2.4", 2}}, {}, "192.0.2.1", 5},
        {"an unanswered add the machine's route refused", true, {}, {{BSD_RTM_ADD, "192.0.2.3", 1}}, "192.0.2.1", 5},
        {"an unanswered add made", false, {}, {{BSD_RTM_ADD, "192.0.2.3", 1}}, nullptr, 0},
        {"an unanswered delete of no route", false, {}, {{BSD_RTM_DELETE, "192.0.2.1", 5}}, nullptr, 0},
        {"an unanswered delete made", true, {}, {{BSD_RTM_DELETE, "192.0.2.1", 5}}, "192.0.2.1", 5},
        {"an unanswered change made", true, {}, {{BSD_RTM_CHANGE, "192.0.2.3", 1}}, "192.0.2.1", 5},
        {"an unanswered add after the delete",
         true,
         {{BSD_RTM_DELETE, "192.0.2.1", 5}},
         {{BSD_RTM_ADD, "192.0.2.3", 1}},
         "192.0.2.1",
         5},
        // A repair killed around its own undo.
        {"the undo of an add told, never sent",
         false,
         {{BSD_RTM_ADD, "192.0.2.3", 1}},
         {{BSD_RTM_DELETE, "192.0.2.3", 1}},
         nullptr,
         0,
         false},
        {"the undo of a change told, never sent",
         true,
         {{BSD_RTM_CHANGE, "192.0.2.3", 1}},
         {{BSD_RTM_CHANGE, "192.0.2.1", 5}},
         "192.0.2.1",
         5,
         false},
        {"the undo of a delete sent, unanswered",
         true,
         {{BSD_RTM_DELETE, "192.0.2.1", 5}},
         {{BSD_RTM_ADD, "192.0.2.1", 5}},
         "192.0.2.1",
         5},
    };
    for (const RepairCase& c : cases) {
        auto model = std::make_shared<CModelRouteBackend>();
        RouteBackendScope scope(model);
        model->addInterface(1, "en0");
        ASSERT_EQ(0, model->addAddress(1, "192.0.2.2", 24));
        // A wider route answers the lookup of what the kernel holds: none of this destination.
        CModelRouteBackend::Route wider;
        CModelRouteBackend::parse("0.0.0.0", &wider.dst);
        CModelRouteBackend::parse("192.0.2.1", &wider.gateway);
        wider.ifindex = 1;
        wider.flags = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC;
        model->insert(wider);
        if (c.machineRoute) {
            InsertMachineRoute(*model);
        }
        UTempDir dir;
        const std::string path = dir.file("routes.record");
        {
            RouteRecord record(path.c_str());
            SetRouteChangeRecord(&record);
            for (const Step& step : c.made) {
                const auto msg = Message(step.type, "203.0.113.0", "255.255.255.0", step.gw, 1, step.hopcount);
                SendRouteChange(reinterpret_cast<const bsd_rt_msghdr*>(msg.data()), msg.size());
            }
            for (const Step& step : c.unanswered) {
                // Told and sent; the kill comes before the answer is written.
                const auto msg = Message(step.type, "203.0.113.0", "255.255.255.0", step.gw, 1, step.hopcount);
                ASSERT_TRUE(record.RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(msg.data()), msg.size()));
                SetRouteChangeRecord(nullptr);
                if (c.unansweredSent)
                    SendRouteChange(reinterpret_cast<const bsd_rt_msghdr*>(msg.data()), msg.size());
            }
            SetRouteChangeRecord(nullptr);
        }
        RouteRecord later(path.c_str());
        ASSERT_EQ(0, later.Load()) << c.name;
        EXPECT_EQ(0, later.PutBack()) << c.name;
        SetRouteChangeRecord(nullptr);
        const ModelRoute after = RouteOf(*model);
        EXPECT_EQ(c.gwAfter != nullptr, after.present) << c.name;
        if (c.gwAfter && after.present) {
            EXPECT_EQ(c.gwAfter, after.gw) << c.name;
            EXPECT_EQ(c.hopcountAfter, after.hopcount) << c.name;
        }
        EXPECT_EQ(0, later.Compact()) << c.name;
        EXPECT_NE(0, access(path.c_str(), F_OK)) << c.name;
    }
}

TEST(RouteRecordRepair, ADeletedRouteWhosePlaceAnotherInterfaceTookComesBackScoped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the record is root's";
    // The delete answered, and sent with the kill before its answer.
    for (const bool bAnswered : {true, false}) {
        auto model = std::make_shared<CModelRouteBackend>();
        RouteBackendScope scope(model);
        model->addInterface(1, "en0");
        model->addInterface(2, "en1");
        ASSERT_EQ(0, model->addAddress(1, "192.0.2.2", 24));
        ASSERT_EQ(0, model->addAddress(2, "198.51.100.2", 24));
        CModelRouteBackend::Route r = InsertMachineRoute(*model);
        UTempDir dir;
        const std::string path = dir.file("routes.record");
        {
            RouteRecord record(path.c_str());
            const auto del = Message(BSD_RTM_DELETE, "203.0.113.0", "255.255.255.0", "192.0.2.1", 1, 5);
            if (bAnswered)
                SetRouteChangeRecord(&record);
            else
                ASSERT_TRUE(record.RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(del.data()), del.size()));
            ASSERT_EQ(0, SendRouteChange(reinterpret_cast<const bsd_rt_msghdr*>(del.data()), del.size()));
            SetRouteChangeRecord(nullptr);
        }
        // Meanwhile the other uplink's route of the destination.
        CModelRouteBackend::parse("198.51.100.1", &r.gateway);
        r.ifindex = 2;
        r.hopcount = 0;
        model->insert(r);
        RouteRecord later(path.c_str());
        ASSERT_EQ(0, later.Load());
        EXPECT_EQ(0, later.PutBack()) << bAnswered;
        SetRouteChangeRecord(nullptr);
        int nScoped = 0, nOther = 0;
        for (const CModelRouteBackend::Route& m : model->routes()) {
            if (m.prefix != 24 || m.dst.ss_family != BSD_AF_INET ||
                reinterpret_cast<const bsd_sockaddr_in&>(m.dst).sin_addr.s_addr != htonl(0xCB007100))
                continue;
            if (m.ifindex == 1 && (m.flags & BSD_RTF_IFSCOPE) && m.hopcount == 5)
                ++nScoped;
            if (m.ifindex == 2 && !(m.flags & BSD_RTF_IFSCOPE))
                ++nOther;
        }
        EXPECT_EQ(1, nScoped) << bAnswered;
        EXPECT_EQ(1, nOther) << bAnswered;
        // Settled: a later repair finds nothing owed.
        EXPECT_EQ(0, later.Compact());
        EXPECT_NE(0, access(path.c_str(), F_OK)) << bAnswered;
    }
}

// The model behind a socket that loses the answer to every change (made or refused alike).
class LostAnswers : public IRouteBackend {
public:
    explicit LostAnswers(std::shared_ptr<CModelRouteBackend> a_model) : m_model(std::move(a_model)) {}
    int request(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply) override
    {
        if (a_req->rtm_type == BSD_RTM_GET)
            return m_model->request(a_req, a_len, a_reply);
        std::vector<uint8_t> lost;
        m_model->request(a_req, a_len, lost);
        return 0;
    }
    int dump(uint8_t a_family, std::vector<uint8_t>& a_out) override { return m_model->dump(a_family, a_out); }
    int interfaces(std::vector<IfAddr>& a_out) override { return m_model->interfaces(a_out); }

private:
    std::shared_ptr<CModelRouteBackend> m_model;
};

TEST(RouteRecordRepair, AChangeWhoseAnswerWasLostIsJudgedByTheTable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the record is root's";
    // The machine's route there (the add refused) or not (the add made): the run's end leaves it.
    for (const bool bMachineRoute : {true, false}) {
        auto model = std::make_shared<CModelRouteBackend>();
        RouteBackendScope scope(model);
        model->addInterface(1, "en0");
        ASSERT_EQ(0, model->addAddress(1, "192.0.2.2", 24));
        if (bMachineRoute) {
            InsertMachineRoute(*model);
        }
        UTempDir dir;
        RouteRecord record(dir.file("routes.record").c_str());
        {
            RouteBackendScope lossy(std::make_shared<LostAnswers>(model));
            SetRouteChangeRecord(&record);
            const auto add = Message(BSD_RTM_ADD, "203.0.113.0", "255.255.255.0", "192.0.2.3", 1, 1);
            SendRouteChange(reinterpret_cast<const bsd_rt_msghdr*>(add.data()), add.size());
            SetRouteChangeRecord(nullptr);
        }
        EXPECT_EQ(bMachineRoute ? 0 : 1, record.OutstandingCount()) << bMachineRoute;
        EXPECT_EQ(0, record.PutBack()) << bMachineRoute;
        SetRouteChangeRecord(nullptr);
        const ModelRoute after = RouteOf(*model);
        EXPECT_EQ(bMachineRoute, after.present);
        if (bMachineRoute && after.present) {
            EXPECT_EQ("192.0.2.1", after.gw);
            EXPECT_EQ(5u, after.hopcount);
        }
    }
}

TEST(RouteRecordRepair, ARecordOfTheFirstVersionStillRepairs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the record is root's";
    auto model = std::make_shared<CModelRouteBackend>();
    RouteBackendScope scope(model);
    model->addInterface(1, "en0");
    ASSERT_EQ(0, model->addAddress(1, "192.0.2.2", 24));
    UTempDir dir;
    // Each undo is recorded before it is sent: the record needs its folder.
    RouteRecord record(dir.file("routes.record").c_str());
    record.LoadText(kHeader + "- " + Hex(Message(BSD_RTM_DELETE, "203.0.113.0", "255.255.255.0", "192.0.2.1", 1, 5)) +
                    "\n");
    EXPECT_EQ(0, record.PutBack());
    SetRouteChangeRecord(nullptr);
    const ModelRoute after = RouteOf(*model);
    EXPECT_TRUE(after.present);
    EXPECT_EQ("192.0.2.1", after.gw);
    EXPECT_EQ(5u, after.hopcount);
}

} // namespace

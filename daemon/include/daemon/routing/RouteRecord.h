// The tunnel daemon's record of the route changes it made: a root-only file, written before each
// change, from which the daemon (at its end, or at its next start after a crash) and the repair
// run of tund put the machine's routes back.
//
// One object per process, installed as the process's route-change record
// (SetRouteChangeRecord) for as long as routes change; used from one thread. Each change goes to
// the file before it is sent as two lines: the change ("+" add, "-" delete, "~" change, with the
// message in hex) and "b" with the route the kernel held under the change's name just before (in
// hex as a dump lists it; nothing after the "b": none held). Then "x" when the system refused it,
// "k" when it was made or, after a delete, "d" and what the kernel kept of the route beyond the
// message. A killed process loses no written line; the file is synced at the end of each pass of
// changes (Sync) and written afresh atomically when it starts or shrinks.
//
// Routes are told apart as the kernel tells them apart: family, destination, prefix and, for an
// interface-scoped route, its interface. A change that undoes an earlier one cancels it (the
// delete of a route added here; the add of a route deleted here when it puts back the same next
// hop, interface, metric and origin; a change back to what an earlier change replaced): what
// stays "outstanding" is what the machine still owes, undone newest first. The last change of a
// killed run may have no answer: it is judged against the kernel's table and what it held before.
// Records of the first version (no "b" lines) are still read, each change counting as made.
// Results: 0 or -1, as each operation says; nothing throws.
#pragma once

#include <platform/CMacOSXRouteTable.h>

#include <string>
#include <vector>

class RouteRecord : public IRouteChangeRecord {
public:
    // a_pszPath: the record's file (its folder root-only); nothing is read or made yet.
    explicit RouteRecord(const char* a_pszPath);
    ~RouteRecord() override;
    RouteRecord(const RouteRecord&) = delete;
    RouteRecord& operator=(const RouteRecord&) = delete;

    // Reads the file a killed run left: 0 (a missing file reads as empty), -1 when it is refused
    // (not a regular root-owned 0600 file with one link, a link, unreadable, too large) and then
    // nothing is taken from it. A line cut short ends the reading; a malformed line is skipped.
    int Load();
    // The same reading over text (the unit tests' entry).
    void LoadText(const std::string& a_text);

    // Undoes every outstanding change, the newest first, in passes while some succeed; a route
    // already gone or back counts as undone. → the number still owed, each named in the log.
    int PutBack();
    // The file afresh with only the outstanding changes, or removed when there are none. → 0 / -1.
    int Compact();
    // Makes the lines written so far durable.
    void Sync();

    // What the kernel held under a change's name before it was sent.
    enum Held { kHeldUnknown, kHeldNone, kHeldRoute };
    struct Change {
        int type = 0;              // BSD_RTM_ADD, BSD_RTM_DELETE or BSD_RTM_CHANGE
        std::string key;           // family, destination, prefix, the interface of a scoped route
        std::vector<uint8_t> msg;  // the message sent
        std::vector<uint8_t> kept; // after a delete: what the kernel kept of the route
        int held = kHeldUnknown;
        std::vector<uint8_t> before; // kHeldRoute: that route, as the dump listed it
        bool answered = true;        // false: the run ended before the system's answer
        bool live = true;
    };
    // Outstanding changes, oldest first.
    std::vector<const Change*> Outstanding() const;
    int OutstandingCount() const;
    // One change as a log text: "add 0.0.0.0/0 via 192.0.2.1 if#2".
    static std::string Describe(const Change& a_change);

    bool RecordChange(const bsd_rt_msghdr* a_pMsg, size_t a_nLength) override;
    void ChangeOutcome(bool a_bMade) override;
    void ChangeUnanswered() override;

private:
    void Apply(Change a_change);
    size_t NewestLive(const std::string& a_key) const;
    // The last change of a killed run, without its answer: kept only when the kernel shows it made.
    void SettleUnanswered();
    // Whether the table shows a change made, judged by what the kernel held before and holds now.
    bool JudgedMade(const Change& a_change);
    // The undo of a change that replaced a route: that route back, by a change or, gone, an add.
    int UndoChange(const Change& a_change);
    bool Append(char a_op, const uint8_t* a_pData, size_t a_nLength);
    bool AppendHeld(const Change& a_change);
    bool EnsureOpen();
    // The file afresh; a_bForChange: also when empty, opened for the change to come.
    int Rewrite(bool a_bForChange);

    std::string m_path;
    int m_fd = -1;
    bool m_bDirty = false;
    std::vector<Change> m_changes;
    size_t m_nLastDelete = static_cast<size_t>(-1);
    // The change told but not yet answered.
    bool m_bPending = false;
    Change m_pending;
};

// What puts the machine back after a daemon that was killed: the route record's undo, the DNS
// patcher's and the proxy settings' own repairs of what a killed run left.
//
// Called by the daemon at its start (before it looks at the machine) and by tund's repair run
// ("tund --repair", which any local user may start: it takes nothing from its caller and acts only
// on what the root-only record and backups say, and only while no daemon runs).
#pragma once

#include <daemon/routing/RouteRecord.h>

// The daemon lock (TUND_LOCK_FILE), its run folders made first when missing: a descriptor
// holding it, or -1 when another process still holds it after a_nWaitMs (*a_pbHeld true) or it
// cannot be opened (false). Released when the holder ends, however it ends.
int AcquireTundLock(int a_nWaitMs, bool* a_pbHeld = nullptr);

// Results of RepairLeftChanges.
enum {
    TUND_REPAIR_NOTHING = 0, // nothing was left
    TUND_REPAIR_DONE = 1,    // what was left is put back
    TUND_REPAIR_OWED = 2,    // routes are still owed (kept in the record, named in the log)
    TUND_REPAIR_REFUSED = 3, // a daemon runs (the lock is held) or the record was refused
};

// Loads a_record (the daemon's, TUND_ROUTE_RECORD_FILE) and undoes what it holds, then the DNS
// and proxy repairs. The caller holds the lock. → one of the results above.
int RepairLeftChanges(RouteRecord& a_record);

// The repair run: the lock, RepairLeftChanges, its result as the exit status.
int RunTundRepair();

// The tunnel daemon's fixed locations and numbers. System paths are constants: a set-uid
// program never takes a path from its caller.
#pragma once

#include <base/TundInterface.h>

#define TUND_LOG_FOLDER "/Library/Logs/V7Adivirev"
#define TUND_LOG_FILE TUND_LOG_FOLDER "/tund.log"
#define TUND_PROXY_LOG_FILE TUND_LOG_FOLDER "/tund_proxy.log"
#define TUND_PAC_FILE TUND_FOLDER "/var/run/proxy.pac"
#define TUND_ERROR_FILE TUND_FOLDER "/var/log/tund.err"
// The record of the route changes of a running (or killed) daemon, and the lock a daemon holds
// for its life: both root-only.
#define TUND_ROUTE_RECORD_FILE TUND_FOLDER "/var/run/routes.record"
#define TUND_LOCK_FILE TUND_FOLDER "/var/run/tund.lock"
// The desktop's "open": starts the user's viewer of a file.
#define TUND_OPEN_PROGRAM "/usr/bin/xdg-open"

#define TUND_VERSION "7244.2023.0827.1"
#define TUND_MODULE_NAME "tund"

enum {
    TUND_CONFIGURATION_WAIT_S = 2,
};

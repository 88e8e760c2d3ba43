// What the tunnel daemon tund and its launchers (the desktop client, the command-line client)
// both hold to: the control port the daemon serves, the bound on the start configuration it
// reads from its standard input, and the pid file that names the running daemon. One place, so that a launcher never passes what the daemon
// refuses without a word.
#pragma once

// Bytes of start configuration the daemon reads; a longer one is refused, never cut. A macro so
// that a text naming the bound is made from it (TUND_TEXT_OF).
#define TUND_MAX_CONFIGURATION 65536

#define TUND_TEXT_OF_(a_value) #a_value
#define TUND_TEXT_OF(a_value) TUND_TEXT_OF_(a_value)

#define TUND_FOLDER "/Library/Application Support/V7Adivirev/tund"
#define TUND_PID_FILE TUND_FOLDER "/var/run/tund.pid"

enum {
    TUND_CONTROL_PORT = 44444, // 127.0.0.1 only
};

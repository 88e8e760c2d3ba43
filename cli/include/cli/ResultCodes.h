// The results of a vexcli run: the codes the background session process puts into its replies,
// the front end prints and ends with (the shell sees them modulo 256), and their fixed texts.
#pragma once

#include <base/CString.h>

enum {
    CLI_RESULT_OK = 0,
    CLI_RESULT_ALREADY_RUNNING = 41,       // a favourite's open while another tunnel daemon runs
    CLI_RESULT_TUND_NOT_INSTALLED = 42,    // the session's reason when no tunnel daemon is at its path
    CLI_RESULT_TUND_CONFIG_TOO_LARGE = 43, // the session's reason when the start configuration is too long
    CLI_RESULT_LOGON_FAILED = 337,
    CLI_RESULT_FAVORITE_FAILED = 339,
    CLI_RESULT_LOCAL_ERROR = 341,
    CLI_RESULT_UNKNOWN_PARAMETER = 342,
    CLI_RESULT_SESSION_NOT_FOUND = 344,
    CLI_RESULT_UNKNOWN_FAVORITE = 345,
    CLI_RESULT_NO_SESSION = 346,
    CLI_RESULT_NO_PROFILE = 347,
    CLI_RESULT_NO_FAVORITE = 348,
    CLI_RESULT_QUEUE_ERROR = 349,
    CLI_RESULT_FAVORITE_OPEN = 350,
    CLI_RESULT_IN_PROGRESS = 351,
    CLI_RESULT_NO_HOME = 352,
};

// The code's text, each ending in a line feed; "Uknown error (code=N)\n" for any other code.
CString getResultText(int a_nCode);

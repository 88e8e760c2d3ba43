#include <cli/ResultCodes.h>

#include <base/StrFormat.h>

CString getResultText(int a_nCode)
{
    switch (a_nCode) {
    case CLI_RESULT_OK:
        return "Operation successful\n";
    case CLI_RESULT_LOGON_FAILED:
        return "Logon failed\n";
    case CLI_RESULT_FAVORITE_FAILED:
        return "Operation failed on favorite\n";
    case CLI_RESULT_LOCAL_ERROR:
        return "Local system error\n";
    case CLI_RESULT_UNKNOWN_PARAMETER:
        return "Uknown command line parameter\n";
    case CLI_RESULT_SESSION_NOT_FOUND:
        return "session not found. Please login to the server\n";
    case CLI_RESULT_UNKNOWN_FAVORITE:
        return "Uknown favorite ID\n";
    case CLI_RESULT_NO_SESSION:
        return "There is no session established with the server.\n"
               "Please login to the server before operation on favorite\n";
    case CLI_RESULT_NO_PROFILE:
        return "No such profile exists\n";
    case CLI_RESULT_NO_FAVORITE:
        return "Favorite is not specified\n";
    case CLI_RESULT_QUEUE_ERROR:
        return "Failed to open message queue (system error)\n";
    case CLI_RESULT_FAVORITE_OPEN:
        return "Favorite is already open\n";
    case CLI_RESULT_IN_PROGRESS:
        return "Operation in progress\n";
    case CLI_RESULT_NO_HOME:
        return "HOME environment variable is not set\n";
    default:
        return StrFormat("Uknown error (code=%1)\n").arg(a_nCode).str();
    }
}

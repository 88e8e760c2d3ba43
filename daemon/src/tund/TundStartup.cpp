#include <daemon/tund/TundStartup.h>

#include <daemon/tund/TundPaths.h>

#include <base/RootFiles.h>
#include <base/UErrorLog.h>
#include <base/strings.h>
#include <base/UException.h>
#include <base/ULogSettings.h>
#include <platform/auxiliary.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const kReadFn = "ReadProperties()";

// How long a reader waits for the rest of a configuration whose writer filled the pipe.
const int kPipeFullWaitMs = 1000;

int BytesWaiting(int a_hInput, int* a_pnCount)
{
    int n = 0;
    if (::ioctl(a_hInput, FIONREAD, &n) != 0)
        return -1;
    *a_pnCount = n;
    return 0;
}

void DecodeEntries(UPropertyList& a_result)
{
    // From the last entry to the first; entries added on the way lie past the index and are not
    // visited again.
    for (int i = a_result.getCount() - 1; i >= 0; --i) {
        if (i >= a_result.getCount())
            continue;
        CString strName = a_result.getNameByIndex(i);
        CString strValue = a_result.getValByIndex(i);
        char ch = strName.IsEmpty() ? '\0' : strName.GetAt(0);
        if (ch != 'q' && !(ch >= '0' && ch <= '9')) {
            if (IsSecretProperty(strName))
                ULOG_FN(LOGLEVEL_EXTENDED, "ReadProperties() - Invalid property", "%1, %2", strName, "(hidden)");
            else
                ULOG_FN(LOGLEVEL_EXTENDED, "ReadProperties() - Invalid property", "%1, %2", strName, strValue);
            continue;
        }
        UPropertyList decoded;
        decoded.initFromValNameString(hexToString(strValue), "\n", "=");
        CString strDecodedName = decoded.getNameByIndex(0);
        strDecodedName.MakeLower();
        a_result.unsetVar(strName);
        if (!strDecodedName.IsEmpty())
            a_result.setVar(strDecodedName, decoded.getValByIndex(0));
        if (!IsSecretProperty(strDecodedName))
            ULOG_FN(LOGLEVEL_EXTENDED, kReadFn, "%1, %2", strName, strValue);
    }
}

} // namespace

bool IsSecretProperty(const char* a_pszName)
{
    return a_pszName != nullptr &&
           (strcasecmp(a_pszName, "session_id") == 0 || strcasecmp(a_pszName, "ur_sidhash") == 0);
}

CString SecretTail(const CString& a_strValue)
{
    return a_strValue.GetLength() > 8 ? a_strValue.Right(8) : a_strValue;
}

int ReadProperties(UPropertyList& a_result, int a_hInput)
{
    a_result.removeAll();
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(a_hInput, &fds);
    struct timeval tv = {TUND_CONFIGURATION_WAIT_S, 0};
    int rc = ::select(a_hInput + 1, &fds, nullptr, nullptr, &tv);
    if (rc < 0) {
        int err = errno;
        ULOG_FN(LOGLEVEL_ERROR, kReadFn, "%1, %2, %3", "select() failed", err, std::strerror(err));
        return -1;
    }
    if (rc == 0) {
        ULOG_FN(LOGLEVEL_ERROR, kReadFn, "reading of initial configuration timed out");
        return -1;
    }
    int nWaiting = 0;
    if (BytesWaiting(a_hInput, &nWaiting) != 0) {
        int err = errno;
        ULOG_FN(LOGLEVEL_ERROR, kReadFn, "%1, %2, %3", "ioctl() failed", err, std::strerror(err));
        return -1;
    }
    // A pipe's writer blocks once the pipe is full; what it still holds arrives after our read.
    int nCapacity = ::fcntl(a_hInput, F_GETPIPE_SZ);
    if (nCapacity <= 0)
        nCapacity = INT_MAX;

    std::vector<char> text;
    int nLastRead = 0;
    for (;;) {
        if (nWaiting <= 0) {
            if (nLastRead < nCapacity)
                break;
            struct pollfd pfd = {a_hInput, POLLIN, 0};
            ULOG_FN(LOGLEVEL_EXTENDED, kReadFn, "%1, %2", "pipe was full, waiting for the rest", text.size());
            if (::poll(&pfd, 1, kPipeFullWaitMs) <= 0)
                break;
            if (BytesWaiting(a_hInput, &nWaiting) != 0 || nWaiting <= 0)
                break; // end of file
        }
        // Never more than one byte past the limit: that byte is enough to refuse the text.
        int nWant =
            std::min<long>(nWaiting, static_cast<long>(TUND_MAX_CONFIGURATION) + 1 - static_cast<long>(text.size()));
        if (nWant <= 0)
            break;
        size_t nOld = text.size();
        text.resize(nOld + static_cast<size_t>(nWant));
        ssize_t n = ::read(a_hInput, text.data() + nOld, static_cast<size_t>(nWant));
        ULOG_FN(LOGLEVEL_EXTENDED, kReadFn, "%1, %2, %3", "read", nWant, static_cast<long>(n));
        text.resize(nOld + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0)
            break;
        nLastRead = static_cast<int>(n);
        if (text.size() > TUND_MAX_CONFIGURATION)
            break;
        if (BytesWaiting(a_hInput, &nWaiting) != 0)
            break;
    }
    if (text.size() > TUND_MAX_CONFIGURATION) {
        ULOG_FN(LOGLEVEL_ERROR, kReadFn, "%1, %2", "Size of configuration is huge", text.size());
        return -1;
    }
    // The text holds the session id (hex-encoded): only its size is logged.
    ULOG_FN(LOGLEVEL_EXTENDED, "ReadProperties() Data send by Varo Client over pipe : ", "%1, %2", "bytes",
            text.size());
    CString strText(text.data(), static_cast<int>(text.size()));
    a_result.initFromValNameString(strText, "&", "=");
    DecodeEntries(a_result);
    return 0;
}

void OpenTundLog(const char* a_pszPath)
{
    // Root's folder, even when a user's earlier start made it with that user's group.
    if (q7::system::MakeRootFolder(TUND_LOG_FOLDER, 0755) != 0) {
        int err = errno;
        UTHROW(-1, "EXCEPTION - %s, %s", "Cannot create log folder", std::strerror(err));
    }
    if (errorLog == nullptr)
        return;
    errorLog->setParam("module_name", TUND_MODULE_NAME);
    int rc = errorLog->Open(a_pszPath, "a");
    if (rc == ELOOP || rc == EMLINK || rc == EINVAL || rc == ENXIO) {
        // Something else than our own plain file stands there: replace it.
        ::unlink(a_pszPath);
        errorLog->Open(a_pszPath, "a");
    }
}

void LogTundBanner(const char* a_pszFunction, bool a_bVersion)
{
    const char* pszHome = std::getenv("HOME");
    ULOG_FN(LOGLEVEL_ERROR, "------------------", "");
    ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2", "getuid", static_cast<unsigned>(::getuid()));
    ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2", "getgid", static_cast<unsigned>(::getgid()));
    ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2", "geteuid", static_cast<unsigned>(::geteuid()));
    ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2", "getegid", static_cast<unsigned>(::getegid()));
    ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2", "HOME", pszHome != nullptr ? pszHome : "");
    if (a_bVersion)
        ULOG_FN(LOGLEVEL_EXTENDED, a_pszFunction, "%1, %2", "version", TUND_VERSION);
    ULOG_FN(LOGLEVEL_ERROR, "------------------", "");
}

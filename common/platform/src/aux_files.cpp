// File helpers of the auxiliary unit and the page that shows the tail of a text file.
#include <platform/auxiliary.h>

#include <base/UErrorLog.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr long kFileWindow = 10240;

void appendEscaped(CString& a_out, const char* a_text)
{
    for (const char* p = a_text; *p; ++p) {
        switch (*p) {
        case '&':
            a_out += "&amp;";
            break;
        case '<':
            a_out += "&lt;";
            break;
        case '>':
            a_out += "&gt;";
            break;
        case '"':
            a_out += "&quot;";
            break;
        case '\'':
            a_out += "&#39;";
            break;
        default:
            a_out += *p;
            break;
        }
    }
}

void logFileError(const char* a_what)
{
    const int err = errno;
    ULOG_FN(LOGLEVEL_ERROR, "GetLogFileAsHTML() ", "%1, %2, %3", a_what, err, strerror(err));
}

} // namespace

CString GetFileAsHTML(const CString& a_path)
{
    CString body;
    if (FILE* file = std::fopen(a_path, "r")) {
        // The last window of the file, or all of a shorter one.
        long start = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) {
            const long size = std::ftell(file);
            if (size >= 0) {
                start = size > kFileWindow ? size - kFileWindow : 0;
                if (std::fseek(file, start, SEEK_SET) != 0)
                    start = -1;
            }
        }
        if (start < 0) {
            logFileError("fseek() failed");
        } else {
            char line[1024];
            while (std::fgets(line, sizeof line, file)) {
                body += "<p>";
                appendEscaped(body, line);
                body += "</p>";
            }
        }
        std::fclose(file);
    } else {
        logFileError("fopen() failed");
    }
    if (body.IsEmpty())
        body = "<p>Log loading error</p>\n";
    return "<html><body>" + body + "</body></html>";
}

CString system_release()
{
    struct utsname name {};
    if (uname(&name) != 0)
        return CString();
    return CString(name.release);
}

bool isSymbolicLink(const char* a_path)
{
    struct stat st {};
    return lstat(a_path, &st) == 0 && (st.st_mode & 0xF000) == 0xA000;
}

bool isDirectory(const char* a_path)
{
    struct stat st {};
    return stat(a_path, &st) == 0 && (st.st_mode & 0x4000) != 0;
}

bool isFile(const char* a_path)
{
    struct stat st {};
    return stat(a_path, &st) == 0 && (st.st_mode & (0x8000 | 0x4000 | 0x2000)) != 0;
}

time_t fileModificationTime(const char* a_path)
{
    struct stat st {};
    return stat(a_path, &st) == 0 ? st.st_mtime : 0;
}

bool fileAccess(const char* a_path, int a_mode)
{
    return access(a_path, a_mode) == 0;
}

uint16_t filePermissions(const char* a_path)
{
    struct stat st {};
    return stat(a_path, &st) == 0 ? static_cast<uint16_t>(st.st_mode) : 0xFFFF;
}

int createDirectory(const char* a_path, uint16_t a_mode)
{
    return mkdir(a_path, a_mode);
}

int removeDirectory(const char* a_path)
{
    return rmdir(a_path);
}

int removeFile(const char* a_path)
{
    return std::remove(a_path);
}

int renameFile(const char* a_from, const char* a_to)
{
    return std::rename(a_from, a_to);
}

int changeFileMode(const char* a_path, uint16_t a_mode)
{
    return chmod(a_path, a_mode);
}

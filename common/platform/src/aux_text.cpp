// Text helpers of the auxiliary unit: hex decoding, HTTP dates, command-line splitting.
#include <platform/auxiliary.h>

#include <base/UErrorLog.h>

#include <netdb.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

CString hexToString(CString a_text)
{
    CString result;
    unsigned int value = 0; // a pair sscanf cannot read leaves the previous byte's value
    const int length = a_text.GetLength();
    for (int i = 0; i < length; i += 2) {
        char pair[3] = {a_text.GetAt(i), i + 1 < length ? a_text.GetAt(i + 1) : '\0', '\0'};
        std::sscanf(pair, "%02x", &value);
        result += static_cast<char>(value & 0xFF);
    }
    return result;
}

const char* Seconds2HeaderFormat(long a_seconds)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static char s_buffer[32];

    const time_t t = static_cast<time_t>(a_seconds);
    struct tm tm {};
    if (!gmtime_r(&t, &tm))
        return nullptr;
    // An HTTP date has a four-digit year; other years would not fit the buffer either.
    const long year = static_cast<long>(tm.tm_year) + 1900;
    if (year < 0 || year > 9999 || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return nullptr;
    std::snprintf(s_buffer, sizeof s_buffer, "%3s, %02u %3s %04u %02u:%02u:%02u GMT", kDays[tm.tm_wday],
                  static_cast<unsigned>(tm.tm_mday), kMonths[tm.tm_mon], static_cast<unsigned>(year),
                  static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                  static_cast<unsigned>(tm.tm_sec));
    return s_buffer;
}

void SplitCommandLine(const char* a_commandLine, CString& a_program, CString& a_parameters)
{
    if (!a_commandLine)
        return;
    CString line(a_commandLine);
    line.Trim();
    if (line.GetLength() > 0 && line.GetAt(0) == '"') {
        const int close = line.Find('"', 1);
        if (close >= 0) {
            a_program = line.Left(close);
            a_parameters = line.Mid(close + 1);
        } else {
            a_program.Empty();
            a_parameters = line;
        }
    } else {
        const int blank = line.Find(' ');
        if (blank >= 0) {
            a_program = line.Left(blank);
            a_parameters = line.Mid(blank + 1);
        } else {
            a_program = line;
        }
    }
    a_program.Remove('"');
    a_program.Remove('\'');
    a_program.Trim();
    a_parameters.Trim();
}

int ParseParams(CString a_parameters, CArray<CString, CString>& a_list)
{
    static const char kSeparators[] = "\"' ";
    int count = 0;
    CString rest = a_parameters;
    int at = rest.FindOneOf(kSeparators);
    while (at >= 0) {
        const char ch = rest.GetAt(at);
        if (ch == ' ') {
            a_list.Add(rest.Left(at));
            ++count;
            rest = rest.Mid(at + 1);
        } else {
            const int close = rest.Find(ch, at + 1);
            if (close < 0) {
                ULOG_FN(LOGLEVEL_ERROR, "ParseParams", "%1, %2", "Bad parameters, unclosed", ch);
                return -1;
            }
            if (close > at + 1) {
                a_list.Add(rest.Mid(at + 1, close - at - 1));
                ++count;
            }
            rest = rest.Mid(close + 1);
        }
        rest.TrimLeft();
        at = rest.FindOneOf(kSeparators);
    }
    if (!rest.IsEmpty()) {
        a_list.Add(rest);
        ++count;
    }
    return count;
}

CString pidToChar(int a_pid)
{
    CString text;
    text.Format("%d", a_pid);
    return text;
}

int charToPid(CString a_text)
{
    return static_cast<int>(std::strtol(a_text, nullptr, 0));
}

bool isExecutable(struct stat* a_stat)
{
    if (!a_stat || !S_ISREG(a_stat->st_mode))
        return false;
    const uid_t euid = geteuid();
    if (euid == 0)
        return (a_stat->st_mode & 0111) != 0;
    if (euid == a_stat->st_uid)
        return (a_stat->st_mode & S_IXUSR) != 0;
    if (getegid() == a_stat->st_gid)
        return (a_stat->st_mode & S_IXGRP) != 0;
    return (a_stat->st_mode & S_IXOTH) != 0;
}

CString getIPbyName(const char* a_hostName)
{
    if (!a_hostName)
        return CString();
    // The reentrant form of gethostbyname: the daemon resolves from more than one thread.
    struct hostent entry {};
    struct hostent* found = nullptr;
    int herr = 0;
    std::vector<char> work(2048);
    while (gethostbyname_r(a_hostName, &entry, work.data(), work.size(), &found, &herr) == ERANGE &&
           work.size() < 65536)
        work.resize(work.size() * 2);
    if (!found || !found->h_addr_list || !found->h_addr_list[0])
        return CString();
    char text[20] = {};
    if (!inet_ntop(found->h_addrtype, found->h_addr_list[0], text, sizeof text))
        return CString();
    return CString(text);
}

time_t currentTime()
{
    return time(nullptr);
}

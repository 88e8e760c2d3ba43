#include <posture/ProcessChecker.h>

#include <base/UErrorLog.h>
#include <base/URLCoding.h>
#include <process/proc_table.h>

#include <fnmatch.h>
#include <string.h>

#include <vector>

bool ProcessCheckerInspector::ProcessData(CString a_request)
{
    CString request = URLDecode(a_request);
    request.Trim();
    if (GetAllProcessName() != 0)
        return false;
    return Parse(request) == 1;
}

int ProcessCheckerInspector::GetAllProcessName()
{
    const int name[] = {BSD_CTL_KERN, BSD_KERN_PROC, BSD_KERN_PROC_ALL};
    size_t len = 0;
    if (bsd_sysctl_proc(name, 3, nullptr, &len) != 0)
        return 1;
    std::vector<bsd_kinfo_proc> table(len / sizeof(bsd_kinfo_proc) + 1);
    len = table.size() * sizeof(bsd_kinfo_proc);
    if (bsd_sysctl_proc(name, 3, table.data(), &len) != 0)
        return 1;
    for (size_t i = 0; i < len / sizeof(bsd_kinfo_proc); ++i) {
        const bsd_extern_proc& p = table[i].kp_proc;
        m_processNames.Add(CString(p.p_comm, static_cast<int>(strnlen(p.p_comm, sizeof(p.p_comm)))));
    }
    return 0;
}

int ProcessCheckerInspector::CheckItem(CString a_pattern)
{
    static const char kFunction[] = "[ProcessCheckerInspector::CheckItem]";
    for (const CString& name : m_processNames) {
        const int rc = ::fnmatch(a_pattern, name, FNM_NOESCAPE);
        if (rc == 0) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFunction, " process found!");
            return 1;
        }
        if (rc != FNM_NOMATCH) {
            ULOG_FN(LOGLEVEL_ERROR, kFunction, "bad expression!");
            return EXP_PARSER_ERROR;
        }
    }
    ULOG_FN(LOGLEVEL_EXTENDED, kFunction, " process NOT found!");
    return 0;
}

ProcessChecker::ProcessChecker(const std::vector<char>& a_request) : CheckerBase(a_request)
{
    ULOG_RAW("Checking for processes...");
}

bool ProcessChecker::DoRun(const std::vector<char>& a_request, std::vector<char>& a_output)
{
    const CString text(a_request.data(), static_cast<int>(a_request.size()));
    ProcessCheckerInspector inspector;
    const bool bPassed = inspector.ProcessData(text);
    if (bPassed)
        ULOG_FN(LOGLEVEL_EXTENDED, "DoRun()", "Passed");
    else
        ULOG_FN(LOGLEVEL_ERROR, "DoRun()", "Failed");
    const char* out = bPassed ? "result=1" : "result=0";
    a_output.assign(out, out + 8);
    return bPassed;
}

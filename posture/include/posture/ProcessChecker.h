// The process check (type 0): whether a boolean expression over process-name patterns holds for
// the processes running now. The request is the URL-encoded expression; the output "result=1"
// or "result=0". Patterns are shell patterns (fnmatch, FNM_NOESCAPE) matched against the short
// names of the process table (15 characters on Linux, 16 on macOS: longer names appear cut).
#pragma once

#include <posture/CheckerBase.h>
#include <posture/ExpressionParser.h>

#include <base/CArray.h>
#include <base/CString.h>

class ProcessCheckerInspector : public ExpressionParser {
public:
    // Decodes and trims the request, reads the process table, parses. → true only for result 1.
    bool ProcessData(CString a_request);
    // Fills m_processNames from the process table. → 0, or 1 when it could not be read.
    int GetAllProcessName();
    int CheckItem(CString a_pattern) override;

    CArray<CString, const CString&> m_processNames;
};

class ProcessChecker : public CheckerBase {
public:
    // Logs the level-0 line "Checking for processes...".
    explicit ProcessChecker(const std::vector<char>& a_request);
    uint32_t CheckType() const override { return CHECK_TYPE_PROCESS; }
    bool DoRun(const std::vector<char>& a_request, std::vector<char>& a_output) override;
};

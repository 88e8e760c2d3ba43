// The file check (type 1): whether the files a gateway policy names exist as regular files with
// the expected size, modification time and MD5 digest.
// Request: "...&count=N&" then the fields of entries 1 to N, each key followed by its entry
// number ("name1=...&size1=...&modified1=...&md51=..."); names are URL-encoded, size and modified
// read with automatic base (0 unchecked), md5 compared exactly. A first field not named "count",
// or a count above MAX_ENTRIES, is a bad expression (std::runtime_error).
// Output (built on the first run only, numbered from 0): per entry "name_i=..&exist_i=true&size_i=
// ..&modified_i=..&md5_i=.." or "name_i=..&size_i=-1&exist_i=false", joined by "&", then "&count=N".
#pragma once

#include <posture/CheckerBase.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

class FileChecker : public CheckerBase {
public:
    // More entries than a request of at most 10239 bytes can name.
    static constexpr int MAX_ENTRIES = 10240;

    explicit FileChecker(const std::vector<char>& a_request);
    uint32_t CheckType() const override { return CHECK_TYPE_FILE; }
    bool DoRun(const std::vector<char>& a_request, std::vector<char>& a_output) override;

    // The fields of entry a_nIndex + 1 from the stream's position on.
    static std::map<std::string, std::string> GetEntries(int a_nIndex, std::istringstream& a_request);

private:
    bool MatchFile(int a_nIndex, const std::map<std::string, std::string>& a_entry, bool a_bFirstRun);
    void AppendPart(const std::string& a_part);

    std::vector<std::map<std::string, std::string>> m_entries;
    std::string m_report;
};

#include <posture/FileChecker.h>

#include <posture/FileDigest.h>
#include <posture/RegularFile.h>

#include <base/CString.h>
#include <base/UErrorLog.h>
#include <base/URLCoding.h>

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace {

const char kBadExpression[] = "FileChecker() - bad expression from server\n";
constexpr std::streamsize kMaxSkip = 4096;

std::string Encode(const std::string& a_text)
{
    return URLEncode(CString(a_text)).toStdString();
}

// Unsigned with automatic base; anything unreadable is 0 (unchecked).
unsigned long long ExpectedNumber(const std::map<std::string, std::string>& a_entry, const char* a_pszKey)
{
    const auto it = a_entry.find(a_pszKey);
    if (it == a_entry.end())
        return 0;
    return std::strtoull(it->second.c_str(), nullptr, 0);
}

std::string LowerHex(const unsigned char* a_p, size_t a_n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < a_n; ++i) {
        s += kDigits[a_p[i] >> 4];
        s += kDigits[a_p[i] & 15];
    }
    return s;
}

} // namespace

FileChecker::FileChecker(const std::vector<char>& a_request) : CheckerBase(a_request)
{
    ULOG_RAW("%1", "Checking for files...");
    std::istringstream request(std::string(a_request.begin(), a_request.end()));
    request.ignore(kMaxSkip, '&');
    std::string name;
    std::getline(request, name, '=');
    if (name != "count")
        throw std::runtime_error(kBadExpression);
    int nCount = 0;
    request >> nCount;
    // Every entry costs memory and a file lookup: no more than a request can name.
    if (nCount > MAX_ENTRIES)
        throw std::runtime_error(kBadExpression);
    request.ignore(kMaxSkip, '&');
    for (int i = 0; i < nCount; ++i)
        m_entries.push_back(GetEntries(i, request));
    ULOG_FN(LOGLEVEL_EXTENDED, __func__, "Server configuration check list:");
}

std::map<std::string, std::string> FileChecker::GetEntries(int a_nIndex, std::istringstream& a_request)
{
    std::map<std::string, std::string> entry;
    const std::string suffix = std::to_string(a_nIndex + 1);
    while (a_request.good()) {
        const std::streampos pos = a_request.tellg();
        std::string name;
        std::getline(a_request, name, '=');
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            // The next entry's field (or the end): leave it for that entry.
            a_request.clear();
            a_request.seekg(pos);
            break;
        }
        const std::string key = name.substr(0, name.size() - suffix.size());
        std::string value;
        std::getline(a_request, value, '&');
        if (key == "name")
            value = URLDecode(CString(value)).toStdString();
        entry[key] = value;
    }
    return entry;
}

bool FileChecker::DoRun(const std::vector<char>&, std::vector<char>& a_output)
{
    const bool bFirstRun = a_output.empty();
    bool bAll = true;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const auto it = m_entries[i].find("name");
        ULOG_FN(LOGLEVEL_EXTENDED, "DoRun(): Testing File", "%1",
                it != m_entries[i].end() ? it->second : std::string());
        if (!MatchFile(static_cast<int>(i), m_entries[i], bFirstRun))
            bAll = false;
    }
    if (bFirstRun) {
        m_report += "&count=" + std::to_string(m_entries.size());
        a_output.assign(m_report.begin(), m_report.end());
    }
    return bAll;
}

void FileChecker::AppendPart(const std::string& a_part)
{
    if (!m_report.empty())
        m_report += '&';
    m_report += a_part;
}

bool FileChecker::MatchFile(int a_nIndex, const std::map<std::string, std::string>& a_entry, bool a_bFirstRun)
{
    const auto it = a_entry.find("name");
    const std::string path = it != a_entry.end() ? it->second : std::string();
    const std::string i = std::to_string(a_nIndex);

    // The path is looked up, never opened, before it proves to be a regular file: a device the
    // gateway names is not acted on, a FIFO not waited on; size, time and digest come from the
    // one file opened.
    struct stat st {};
    unsigned char md[CMD5::DIGEST_LENGTH];
    FileHandle file;
    const RegularFileResult found = OpenRegularFile(path.c_str(), 0, file, st);
    const bool bRegular = found != REGULAR_FILE_NONE;
    const bool bDigested = found == REGULAR_FILE_OPEN;
    if (bDigested && DigestFileMD5(file.get(), md, "MatchFile") != 0)
        return false;
    if (!bRegular) {
        if (a_bFirstRun)
            AppendPart("name_" + i + "=" + Encode(path) + "&size_" + i + "=-1&exist_" + i + "=false");
        return false;
    }
    if (!bDigested) {
        CMD5 empty;
        empty.Final(md);
    }
    const std::string digest = LowerHex(md, sizeof(md));
    const unsigned long long nSize = static_cast<unsigned long long>(st.st_size);
    const unsigned long long nModified = static_cast<unsigned long long>(st.st_mtime);
    if (a_bFirstRun)
        AppendPart("name_" + i + "=" + Encode(path) + "&exist_" + i + "=true&size_" + i + "=" + std::to_string(nSize) +
                   "&modified_" + i + "=" + std::to_string(nModified) + "&md5_" + i + "=" + digest);

    const auto md5 = a_entry.find("md5");
    const unsigned long long nExpectedSize = ExpectedNumber(a_entry, "size");
    const unsigned long long nExpectedModified = ExpectedNumber(a_entry, "modified");
    if ((md5 != a_entry.end() && !md5->second.empty() && md5->second != digest) ||
        (nExpectedSize != 0 && nExpectedSize != nSize) || (nExpectedModified != 0 && nExpectedModified != nModified)) {
        ULOG_FN(LOGLEVEL_ERROR, __func__, "md5 (%1),size (%2) or modification date mistmach", digest, nSize);
        return false;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, __func__, "File matches");
    return true;
}

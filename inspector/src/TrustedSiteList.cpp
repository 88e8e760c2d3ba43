#include "inspector/TrustedSiteList.h"

#include <base/UErrorLog.h>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace q7::sl {

namespace pt = boost::property_tree;

namespace {

// Same length, bytes equal once ASCII letters are folded.
bool Matches(const std::string& a_l, const std::string& a_r)
{
    if (a_l.size() != a_r.size())
        return false;
    for (size_t i = 0; i < a_l.size(); ++i) {
        const auto fold = [](unsigned char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
        };
        if (fold(static_cast<unsigned char>(a_l[i])) != fold(static_cast<unsigned char>(a_r[i])))
            return false;
    }
    return true;
}

// A fresh home has no folder for the list yet: the missing folders are made, private to the user.
void MakeFolders(const std::string& a_strFile)
{
    for (size_t at = a_strFile.find('/', 1); at != std::string::npos; at = a_strFile.find('/', at + 1)) {
        const std::string folder = a_strFile.substr(0, at);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

bool ParseCreated(const std::string& a_text, int64_t& a_nOut)
{
    size_t b = 0, e = a_text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(a_text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(a_text[e - 1])))
        --e;
    return boost::conversion::try_lexical_convert(a_text.substr(b, e - b), a_nOut);
}

// The deepest element nesting of an XML text, counted as the reader would see it (quoted attribute
// values, comments, CDATA, declarations and processing instructions skipped); stops counting once
// past a_nLimit.
size_t ElementDepth(const std::string& a_text, size_t a_nLimit)
{
    size_t depth = 0, deepest = 0;
    const auto skipTo = [&](size_t a_from, const char* a_end) {
        const size_t at = a_text.find(a_end, a_from);
        return at == std::string::npos ? a_text.size() : at + std::strlen(a_end);
    };
    for (size_t i = 0; i < a_text.size() && deepest <= a_nLimit;) {
        if (a_text[i] != '<') {
            ++i;
            continue;
        }
        if (a_text.compare(i, 4, "<!--") == 0) {
            i = skipTo(i + 4, "-->");
        } else if (a_text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipTo(i + 9, "]]>");
        } else if (a_text.compare(i, 2, "<?") == 0) {
            i = skipTo(i + 2, "?>");
        } else if (a_text.compare(i, 2, "<!") == 0 || a_text.compare(i, 2, "</") == 0) {
            if (a_text[i + 1] == '/' && depth > 0)
                --depth;
            i = skipTo(i + 2, ">");
        } else {
            // An opening tag: to its ">" outside quotes; "/>" closes it at once.
            size_t j = i + 1;
            char quote = 0;
            bool selfClosing = false;
            for (; j < a_text.size(); ++j) {
                const char c = a_text[j];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosing = a_text[j - 1] == '/';
                    break;
                }
            }
            if (!selfClosing)
                deepest = std::max(deepest, ++depth);
            i = j + 1;
        }
    }
    return deepest;
}

} // namespace

bool IsTrustedPermanently(const pt::ptree& a_document, const std::string& a_strSite)
{
    const auto sites = a_document.find("sites");
    if (sites == a_document.not_found())
        return false;
    for (const auto& child : sites->second)
        if (Matches(child.second.data(), a_strSite))
            return true;
    return false;
}

bool IsTrustedForSession(const pt::ptree& a_document, const std::string& a_strSite, const std::string& a_strSessionId)
{
    const auto sessions = a_document.find("sessions");
    if (sessions == a_document.not_found())
        return false;
    for (const auto& child : sessions->second) {
        const auto site = child.second.get_child_optional("site");
        const auto sid = child.second.get_child_optional("sessionid");
        if (!site || !sid)
            continue;
        if (Matches(site->data(), a_strSite) && Matches(sid->data(), a_strSessionId))
            return true;
    }
    return false;
}

TrustedSiteList::TrustedSiteList(const char* a_pszPath, Clock a_clock)
    : m_strPath(a_pszPath != nullptr ? a_pszPath : ""), m_clock(std::move(a_clock))
{
    try {
        if (m_strPath.empty())
            throw std::runtime_error("no file");
        // The reader and the tree recurse per nesting level: a file out of bounds is a broken one.
        std::ifstream in(m_strPath, std::ios::binary);
        if (!in)
            throw std::runtime_error("not readable");
        std::string text;
        char chunk[65536];
        while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
            text.append(chunk, static_cast<size_t>(in.gcount()));
            if (text.size() > kTrustedSitesMaxBytes)
                throw std::runtime_error("too large");
        }
        if (ElementDepth(text, kTrustedSitesMaxDepth) > kTrustedSitesMaxDepth)
            throw std::runtime_error("nested too deep");
        std::istringstream stream(text);
        pt::read_xml(stream, m_document);
    } catch (const std::exception&) {
        m_document.clear();
        m_document.put("version", "1.0");
        return;
    }
    cleanupSessionsOlderThan(kTrustedSessionMaxAge);
}

TrustedSiteList* TrustedSiteList::getTrustedSites(const char* a_pszFolder, const char* a_pszFile)
{
    static std::shared_ptr<TrustedSiteList> g_trustedSiteList;
    if (!g_trustedSiteList) {
        // No folder: the list lives in memory, never at a path below the root.
        const std::string path = a_pszFolder == nullptr || *a_pszFolder == '\0'
                                     ? std::string()
                                     : std::string(a_pszFolder) + "/" + (a_pszFile ? a_pszFile : "");
        g_trustedSiteList = std::make_shared<TrustedSiteList>(path.c_str());
    }
    return g_trustedSiteList.get();
}

int64_t TrustedSiteList::now() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

bool TrustedSiteList::IsSiteTrusted(const std::string& a_strSite, const std::string& a_strSessionId) const
{
    return IsTrustedForSession(m_document, a_strSite, a_strSessionId) || IsTrustedPermanently(m_document, a_strSite);
}

bool TrustedSiteList::IsSiteTrustedPermanently(const std::string& a_strSite) const
{
    return IsTrustedPermanently(m_document, a_strSite);
}

void TrustedSiteList::TrustSiteForSession(const std::string& a_strSite, const std::string& a_strSessionId)
{
    if (IsTrustedForSession(m_document, a_strSite, a_strSessionId))
        return;
    pt::ptree entry;
    entry.push_back({"site", pt::ptree(a_strSite)});
    entry.push_back({"sessionid", pt::ptree(a_strSessionId)});
    entry.push_back({"created", pt::ptree(std::to_string(now()))});
    auto sessions = m_document.get_child_optional("sessions");
    pt::ptree& into = sessions ? *sessions : m_document.push_back({"sessions", pt::ptree()})->second;
    into.push_back({"session", entry});
    Write();
}

void TrustedSiteList::TrustSitePermenantly(const std::string& a_strSite)
{
    if (IsTrustedPermanently(m_document, a_strSite))
        return;
    auto sites = m_document.get_child_optional("sites");
    pt::ptree& into = sites ? *sites : m_document.push_back({"sites", pt::ptree()})->second;
    into.push_back({"site", pt::ptree(a_strSite)});
    Write();
}

void TrustedSiteList::cleanupSessionsOlderThan(long a_nSeconds)
{
    try {
        const auto sessions = m_document.find("sessions");
        if (sessions == m_document.not_found())
            return;
        const int64_t t = now();
        bool changed = false;
        pt::ptree kept;
        for (const auto& child : sessions->second) {
            const auto created = child.second.get_child_optional("created");
            int64_t when = 0;
            if (!created || !ParseCreated(created->data(), when))
                continue;
            if (t - when > a_nSeconds) {
                changed = true;
                continue;
            }
            kept.push_back({"session", child.second});
        }
        if (!changed)
            return;
        m_document.erase("sessions");
        m_document.push_back({"sessions", kept});
        Write();
    } catch (const std::exception& e) {
        ULOGF(1, "trusted sites clean-up failed: %s", e.what());
    }
}

bool TrustedSiteList::Write()
{
    // A list without a file (no home folder) keeps its answers for this process only.
    if (m_strPath.empty())
        return false;
    std::ostringstream text;
    try {
        pt::write_xml(text, m_document);
    } catch (const std::exception& e) {
        ULOGF(1, "trusted sites not written: %s", e.what());
        return false;
    }
    const std::string bytes = text.str();
    // A temporary file beside the list, flushed, then renamed over it.
    std::string tmp = m_strPath + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0 && errno == ENOENT) {
        MakeFolders(m_strPath);
        tmp = m_strPath + ".XXXXXX";
        fd = ::mkstemp(tmp.data());
    }
    if (fd < 0) {
        ULOGF(1, "trusted sites not written, %s: %s", m_strPath.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), m_strPath.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        ULOGF(1, "trusted sites not written, %s: %s", m_strPath.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

} // namespace q7::sl

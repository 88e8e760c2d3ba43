// The user's trust decisions per site, kept in "trusted_sites.xml" (Boost.PropertyTree's XML
// with no root element): "sites" trusted permanently, "sessions" trusted for one gateway session.
// Every change rewrites the whole file through a temporary file and a rename, so a crash leaves
// the old or the new file; a failed write is logged and the answer holds for this process only.
// GUI thread only.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum TrustPurpose { TrustPurposeInspection = 0, TrustPurposeVpn = 1 };

namespace q7::sl {

// Session entries older than this (seconds) are dropped when the list is loaded.
inline constexpr long kTrustedSessionMaxAge = 259200;
inline constexpr char kTrustedSitesFile[] = "trusted_sites.xml";
// A file larger or nested deeper than this is read as a broken one (a fresh list).
inline constexpr size_t kTrustedSitesMaxBytes = 16 * 1024 * 1024;
inline constexpr size_t kTrustedSitesMaxDepth = 16;

class TrustedSiteList {
public:
    using Clock = std::function<int64_t()>; // seconds since the epoch

    explicit TrustedSiteList(const char* a_pszPath, Clock a_clock = {});

    // The process's list, made by the first call from folder + "/" + file (in memory only without a
    // folder); later calls ignore both.
    static TrustedSiteList* getTrustedSites(const char* a_pszFolder, const char* a_pszFile);

    bool IsSiteTrusted(const std::string& a_strSite, const std::string& a_strSessionId) const;
    bool IsSiteTrustedPermanently(const std::string& a_strSite) const;
    void TrustSiteForSession(const std::string& a_strSite, const std::string& a_strSessionId);
    void TrustSitePermenantly(const std::string& a_strSite);
    void cleanupSessionsOlderThan(long a_nSeconds);
    // → false when the file could not be replaced (logged).
    bool Write();

    const std::string& path() const { return m_strPath; }

private:
    int64_t now() const;

    std::string m_strPath;
    boost::property_tree::ptree m_document;
    Clock m_clock;
};

bool IsTrustedForSession(const boost::property_tree::ptree& a_document, const std::string& a_strSite,
                         const std::string& a_strSessionId);
bool IsTrustedPermanently(const boost::property_tree::ptree& a_document, const std::string& a_strSite);

} // namespace q7::sl

// The site may go ahead: already trusted, or the user allowed it now (recorded).
bool IsSiteTrustedShowDialog(const QString& a_strSite, TrustPurpose a_purpose, const std::string& a_strSessionId);
bool IsSiteTrusted(const QString& a_strSite, TrustPurpose a_purpose, const std::string& a_strSessionId);
bool IsSiteTrustedPermanently(const QString& a_strSite, TrustPurpose a_purpose);

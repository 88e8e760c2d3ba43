// The gateway's client profile ("pre-config" document) as a plain value, and its parser: six
// sections sought in order with one streaming pass (a missing section empties the later ones),
// strict compact XML inside a section. Values are the elements' texts in UTF-8, untrimmed. Each
// Parse reads a fresh profile; the parser keeps it only when the document parsed whole.
#pragma once

#include <QStringRef>

#include <string>
#include <vector>

class QString;
class QXmlStreamReader;
class CString;

// An element name for the log.
CString createString(const QStringRef& a_ref);

namespace q7::qt {

struct Server {
    std::string address;
    std::string alias;
};

struct Location {
    std::string dnsSuffix;
};

struct WinPackage {
    std::string file;
    std::string destinationDir;
    std::string clsid;
    std::string version;
    std::string source;
    std::string needInstall;
};

struct MacPackage {
    std::string id;
    std::string version;
    std::string signature;
    std::string source;
    std::string minVersion; // no element fills it
};

class ConnectivityProfile {
public:
    // The first Mac package whose id equals a_id byte for byte; null when none.
    template <typename T>
    const T* GetPackageForId(const std::string& a_id) const;

    std::vector<Server> servers;
    std::string saveOnExit;
    std::string savePasswords;
    std::string reuseWinLogonCreds;
    std::string reuseWinLogonSession;
    std::string passwordPolicyMode;
    std::string passwordPolicyTimeout;
    std::string updateMode;
    std::vector<Location> locations;
    std::vector<WinPackage> winPackages;
    std::vector<MacPackage> macPackages;
    std::vector<MacPackage> linuxPackages;
};

template <>
const MacPackage* ConnectivityProfile::GetPackageForId<MacPackage>(const std::string& a_id) const;

class ConnectivityProfileParser {
public:
    // The document up to its first NUL byte; true when every section was absent or well formed.
    bool Parse(const std::string& a_document);
    const ConnectivityProfile& GetProfile() const { return m_profile; }

    bool ParseServers(QXmlStreamReader& a_reader);
    bool ParseSitem(QXmlStreamReader& a_reader);
    bool ParseSessionPolicy(QXmlStreamReader& a_reader);
    bool ParseLocations(QXmlStreamReader& a_reader);
    bool ParseWinPackages(QXmlStreamReader& a_reader);
    bool ParseMacPackages(QXmlStreamReader& a_reader);
    bool ParseLinuxPackages(QXmlStreamReader& a_reader);
    static bool XmlSeekStartElement(QXmlStreamReader& a_reader, const QString& a_name);
    static bool XmlSeekEndElement(QXmlStreamReader& a_reader, const QString& a_name);

private:
    bool ParseItemPackages(QXmlStreamReader& a_reader, const char* a_section, std::vector<MacPackage>& a_list);
    ConnectivityProfile m_profile;
};

} // namespace q7::qt

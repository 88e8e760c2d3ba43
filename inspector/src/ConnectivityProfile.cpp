#include "inspector/ConnectivityProfile.h"

#include <base/CString.h>
#include <base/UErrorLog.h>
#include <base/strings.h>
#include <inspector/LaunchParams.h>

#include <QString>
#include <QXmlStreamReader>

#include <cstring>

CString createString(const QStringRef& a_ref)
{
    return createString(a_ref.toUtf8().toStdString());
}

namespace q7::qt {

namespace {

std::string Text(QXmlStreamReader& a_reader)
{
    return a_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toUtf8().toStdString();
}

bool IsEnd(const QXmlStreamReader& a_reader)
{
    return a_reader.tokenType() == QXmlStreamReader::EndElement;
}

bool Named(const QXmlStreamReader& a_reader, const char* a_name)
{
    return a_reader.name() == QLatin1String(a_name);
}

bool Unexpected(const QXmlStreamReader& a_reader)
{
    ULOG(1, "Unexpected XML tag", createString(a_reader.name()));
    return false;
}

bool EndOf(QXmlStreamReader& a_reader, const char* a_name)
{
    if (ConnectivityProfileParser::XmlSeekEndElement(a_reader, a_name))
        return true;
    ULOG(1, CString("Malformed XML. </") + a_name + "> not found");
    return false;
}

} // namespace

template <>
const MacPackage* ConnectivityProfile::GetPackageForId<MacPackage>(const std::string& a_id) const
{
    for (const MacPackage& p : macPackages)
        if (p.id == a_id)
            return &p;
    return nullptr;
}

bool ConnectivityProfileParser::XmlSeekStartElement(QXmlStreamReader& a_reader, const QString& a_name)
{
    while (!a_reader.atEnd()) {
        if (a_reader.tokenType() == QXmlStreamReader::StartElement) {
            const bool match = a_reader.name() == a_name;
            a_reader.readNext();
            if (match)
                return true;
        } else {
            a_reader.readNext();
        }
    }
    ULOG(1, "Element not found", createString(a_name));
    return false;
}

bool ConnectivityProfileParser::XmlSeekEndElement(QXmlStreamReader& a_reader, const QString& a_name)
{
    if (a_reader.tokenType() == QXmlStreamReader::EndElement && a_reader.name() == a_name) {
        a_reader.readNext();
        return true;
    }
    ULOG(1, "Next one isn't end element (current,requested)", createString(a_reader.name()), createString(a_name));
    return false;
}

bool ConnectivityProfileParser::Parse(const std::string& a_document)
{
    QXmlStreamReader reader(QByteArray(a_document.c_str(), int(std::strlen(a_document.c_str()))));
    struct Step {
        bool (ConnectivityProfileParser::*fn)(QXmlStreamReader&);
        const char* message;
    };
    const Step steps[] = {{&ConnectivityProfileParser::ParseServers, "Failed to parse servers"},
                          {&ConnectivityProfileParser::ParseSessionPolicy, "Failed to session policy"},
                          {&ConnectivityProfileParser::ParseLocations, "Location parsing failed"},
                          {&ConnectivityProfileParser::ParseWinPackages, "Windows auto update package parsing failed"},
                          {&ConnectivityProfileParser::ParseMacPackages, "MAC auto update package parsing failed"},
                          {&ConnectivityProfileParser::ParseLinuxPackages, "Linux auto update package parsing failed"}};
    // Each document is read into a fresh profile, which replaces the held one only when it parsed
    // whole: a retry never appends to the first download, a broken one never replaces a good one.
    ConnectivityProfile previous = std::move(m_profile);
    m_profile = ConnectivityProfile();
    for (const Step& step : steps) {
        if (!(this->*step.fn)(reader)) {
            ULOG(1, step.message);
            m_profile = std::move(previous);
            return false;
        }
    }
    return true;
}

bool ConnectivityProfileParser::ParseServers(QXmlStreamReader& a_reader)
{
    if (!XmlSeekStartElement(a_reader, "SERVERS"))
        return true;
    while (!a_reader.atEnd()) {
        if (IsEnd(a_reader) || Named(a_reader, "SERVERS"))
            break;
        if (XmlSeekStartElement(a_reader, "SITEM")) {
            if (!ParseSitem(a_reader))
                return false;
            if (!EndOf(a_reader, "SITEM"))
                return false;
        }
    }
    return EndOf(a_reader, "SERVERS");
}

bool ConnectivityProfileParser::ParseSitem(QXmlStreamReader& a_reader)
{
    Server server;
    while (!a_reader.atEnd() && !IsEnd(a_reader)) {
        if (Named(a_reader, "SITEM"))
            break;
        if (Named(a_reader, "ADDRESS"))
            server.address = Text(a_reader);
        else if (Named(a_reader, "ALIAS"))
            server.alias = Text(a_reader);
        else
            return Unexpected(a_reader);
        a_reader.readNext();
    }
    m_profile.servers.push_back(server);
    return true;
}

bool ConnectivityProfileParser::ParseSessionPolicy(QXmlStreamReader& a_reader)
{
    if (!XmlSeekStartElement(a_reader, "SESSION"))
        return true;
    while (!a_reader.atEnd()) {
        if (IsEnd(a_reader) || Named(a_reader, "SESSION"))
            break;
        if (Named(a_reader, "SAVEONEXIT")) {
            m_profile.saveOnExit = Text(a_reader);
        } else if (Named(a_reader, "SAVEPASSWORDS")) {
            m_profile.savePasswords = Text(a_reader);
        } else if (Named(a_reader, "REUSEWINLOGONCREDS")) {
            m_profile.reuseWinLogonCreds = Text(a_reader);
        } else if (Named(a_reader, "REUSEWINLOGONSESSION")) {
            m_profile.reuseWinLogonSession = Text(a_reader);
        } else if (Named(a_reader, "PASSWORD_POLICY")) {
            a_reader.readNext();
            if (Named(a_reader, "MODE"))
                m_profile.passwordPolicyMode = Text(a_reader);
            a_reader.readNext();
            if (Named(a_reader, "TIMEOUT"))
                m_profile.passwordPolicyTimeout = Text(a_reader);
            a_reader.readNext();
            if (!(IsEnd(a_reader) && Named(a_reader, "PASSWORD_POLICY"))) {
                ULOG(1, "End tag </PASSWORD_POLICY> not found");
                return false;
            }
        } else if (Named(a_reader, "UPDATE")) {
            a_reader.readNext();
            if (Named(a_reader, "MODE"))
                m_profile.updateMode = Text(a_reader);
            a_reader.readNext();
            if (!(IsEnd(a_reader) && Named(a_reader, "UPDATE"))) {
                ULOG(1, "End tag </UPDATE> not found");
                return false;
            }
        } else {
            return Unexpected(a_reader);
        }
        a_reader.readNext();
    }
    return EndOf(a_reader, "SESSION");
}

bool ConnectivityProfileParser::ParseLocations(QXmlStreamReader& a_reader)
{
    if (!XmlSeekStartElement(a_reader, "LOCATIONS"))
        return true;
    if (XmlSeekStartElement(a_reader, "CORPORATE")) {
        while (!a_reader.atEnd()) {
            if (IsEnd(a_reader) || Named(a_reader, "CORPORATE"))
                break;
            if (!Named(a_reader, "DNSSUFFIX"))
                return Unexpected(a_reader);
            m_profile.locations.push_back(Location{Text(a_reader)});
            a_reader.readNext();
        }
        if (!EndOf(a_reader, "CORPORATE"))
            return false;
    }
    return EndOf(a_reader, "LOCATIONS");
}

bool ConnectivityProfileParser::ParseWinPackages(QXmlStreamReader& a_reader)
{
    if (!XmlSeekStartElement(a_reader, "AUTOUPDATE"))
        return true;
    while (!a_reader.atEnd()) {
        if (IsEnd(a_reader) || Named(a_reader, "AUTOUPDATE"))
            break;
        if (!XmlSeekStartElement(a_reader, "PACKAGE"))
            continue;
        WinPackage package;
        while (!a_reader.atEnd() && !IsEnd(a_reader)) {
            if (Named(a_reader, "PACKAGE"))
                break;
            if (XmlSeekStartElement(a_reader, "ITEM")) {
                while (!a_reader.atEnd() && !IsEnd(a_reader)) {
                    if (Named(a_reader, "ITEM"))
                        break;
                    if (Named(a_reader, "FILE"))
                        package.file = Text(a_reader);
                    else if (Named(a_reader, "DESTINATION_DIR"))
                        package.destinationDir = Text(a_reader);
                    else if (Named(a_reader, "CLSID"))
                        package.clsid = Text(a_reader);
                    else if (Named(a_reader, "VERSION"))
                        package.version = Text(a_reader);
                    else
                        return Unexpected(a_reader);
                    a_reader.readNext();
                }
                if (!EndOf(a_reader, "ITEM"))
                    return false;
                if (!Named(a_reader, "SOURCE"))
                    return Unexpected(a_reader);
                package.source = Text(a_reader);
                a_reader.readNext();
                if (!Named(a_reader, "NEEDINSTALL"))
                    return Unexpected(a_reader);
                package.needInstall = Text(a_reader);
            }
            a_reader.readNext();
        }
        if (!EndOf(a_reader, "PACKAGE"))
            return false;
        m_profile.winPackages.push_back(package);
    }
    return EndOf(a_reader, "AUTOUPDATE");
}

bool ConnectivityProfileParser::ParseItemPackages(QXmlStreamReader& a_reader, const char* a_section,
                                                  std::vector<MacPackage>& a_list)
{
    if (!XmlSeekStartElement(a_reader, a_section))
        return true;
    while (!a_reader.atEnd()) {
        if (IsEnd(a_reader) || Named(a_reader, a_section))
            break;
        if (!XmlSeekStartElement(a_reader, "PACKAGE"))
            continue;
        while (!a_reader.atEnd() && !IsEnd(a_reader)) {
            if (Named(a_reader, "PACKAGE"))
                break;
            if (!XmlSeekStartElement(a_reader, "ITEM"))
                continue;
            MacPackage package;
            while (!a_reader.atEnd() && !IsEnd(a_reader)) {
                if (Named(a_reader, "ITEM"))
                    break;
                if (Named(a_reader, "ID"))
                    package.id = Text(a_reader);
                else if (Named(a_reader, "VERSION"))
                    package.version = Text(a_reader);
                else if (Named(a_reader, "SIGNATURE"))
                    package.signature = Text(a_reader);
                else if (Named(a_reader, "SOURCE"))
                    package.source = Text(a_reader);
                else
                    return Unexpected(a_reader);
                a_reader.readNext();
            }
            if (!EndOf(a_reader, "ITEM"))
                return false;
            a_list.push_back(package);
        }
        if (!EndOf(a_reader, "PACKAGE"))
            return false;
    }
    return EndOf(a_reader, a_section);
}

bool ConnectivityProfileParser::ParseMacPackages(QXmlStreamReader& a_reader)
{
    return ParseItemPackages(a_reader, "AUTOUPDATE_MAC", m_profile.macPackages);
}

bool ConnectivityProfileParser::ParseLinuxPackages(QXmlStreamReader& a_reader)
{
    return ParseItemPackages(a_reader, "AUTOUPDATE_LINUX", m_profile.linuxPackages);
}

} // namespace q7::qt

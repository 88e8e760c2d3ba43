// Readers of the portal's answers: the favourites list, the connection parameters (XML) and
// the older page block.
#include <tunnel/UTarn.h>

#include "tarn/UTarnXml.h"

#include <base/UErrorLog.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pt = boost::property_tree;

namespace {

const char kOlderMarker[] = "version=\"2.9\"";
const char kOlderEnd[] = "last_param=";

int HexDigit(char a_c)
{
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0';
    if (a_c >= 'a' && a_c <= 'f')
        return a_c - 'a' + 10;
    if (a_c >= 'A' && a_c <= 'F')
        return a_c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits per byte; false for anything else.
bool DecodeHex(const CString& a_strHex, CString& a_out)
{
    if (a_strHex.GetLength() % 2 != 0)
        return false;
    a_out.Empty();
    for (int i = 0; i < a_strHex.GetLength(); i += 2) {
        const int hi = HexDigit(a_strHex[i]);
        const int lo = HexDigit(a_strHex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        a_out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// libxml2's reader, a real XML tokenizer, walks the text before Property Tree's parser (which
// descends once per element level) sees it. It passes only well-formed text without a document
// type (which the portal never sends and which the two parsers could read differently) whose
// elements nest at most a_nLimit deep. Every byte is taken as Latin-1: the structure is ASCII,
// and no text is refused for its encoding alone.
const char* WhyNotReadable(const std::string& a_text, int a_nLimit)
{
    static std::once_flag s_init;
    std::call_once(s_init, [] { xmlInitParser(); });
    if (a_text.size() > static_cast<size_t>(INT_MAX))
        return "XML text too long";
    xmlTextReaderPtr pReader = xmlReaderForMemory(a_text.data(), static_cast<int>(a_text.size()), nullptr, "ISO-8859-1",
                                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (pReader == nullptr)
        return "XML reader not available";
    const char* pszWhy = nullptr;
    int r = 0;
    while (pszWhy == nullptr && (r = xmlTextReaderRead(pReader)) == 1) {
        const int nType = xmlTextReaderNodeType(pReader);
        if (nType == XML_READER_TYPE_DOCUMENT_TYPE)
            pszWhy = "XML with a document type";
        else if (nType == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(pReader) >= a_nLimit)
            pszWhy = "XML nested too deeply";
    }
    if (pszWhy == nullptr && r != 0)
        pszWhy = "XML not well-formed";
    xmlFreeTextReader(pReader);
    return pszWhy;
}

} // namespace

pt::ptree tarn::ReadXml(const std::string& a_text)
{
    if (const char* pszWhy = WhyNotReadable(a_text, kMaxXmlDepth))
        throw std::runtime_error(pszWhy);
    std::istringstream in(a_text);
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
    return tree;
}

int ParseFavorites(const char* a_pszXml, unsigned a_nLength, UPropertyList& a_out)
{
    try {
        const pt::ptree tree =
            tarn::ReadXml(std::string(a_pszXml != nullptr ? a_pszXml : "", a_pszXml != nullptr ? a_nLength : 0));
        const pt::ptree& favorites = tree.get_child("favorites");
        struct Favorite {
            std::string name, params;
        };
        std::vector<Favorite> list;
        for (const auto& child : favorites) {
            if (child.first != "favorite")
                continue;
            Favorite f;
            for (const auto& field : child.second) {
                if (field.first == "name")
                    f.name = field.second.data();
                if (field.first == "params")
                    f.params = field.second.data();
            }
            list.push_back(f);
        }
        for (size_t i = 0; i < list.size(); ++i) {
            CString strName;
            strName.Format("favName%d", static_cast<int>(i));
            a_out.setVar(strName, list[i].name.c_str());
            strName.Format("favParams%d", static_cast<int>(i));
            a_out.setVar(strName, list[i].params.c_str());
        }
        a_out.setVarAsInt("favCount", static_cast<int>(list.size()));
        return 0;
    } catch (const std::exception& e) {
        ULOG_FN(LOGLEVEL_ERROR, "ParseFavorite", "%1", e.what());
        return 1;
    }
}

int ParseFavoriteSettings(const CString& a_strXml, UPropertyList& a_out)
{
    try {
        const pt::ptree tree = tarn::ReadXml(a_strXml.toStdString());
        const pt::ptree& object = tree.get_child("favorite.object");
        std::map<std::string, std::string> settings; // byte-wise by name; a repeated name: the later
        for (const auto& child : object) {
            if (!child.first.empty() && child.first[0] == '<')
                continue; // attributes, comments
            settings[child.first] = child.second.data();
        }
        for (const auto& [name, value] : settings)
            a_out.setVar(name.c_str(), value.c_str());
        return 0;
    } catch (const std::exception& e) {
        ULOG_FN(LOGLEVEL_ERROR, "ParseFavoriteSettings", "%1", e.what());
        return 1;
    }
}

int ParseParamsFromTarn(const char* a_pszPage, UPropertyList& a_out)
{
    const CString strPage = a_pszPage != nullptr ? a_pszPage : "";
    const int nMarker = strPage.Find(kOlderMarker);
    if (nMarker < 0)
        return -1;
    const int nStart = nMarker + static_cast<int>(strlen(kOlderMarker)) + 1; // and one separator
    const int nEnd = strPage.Find(kOlderEnd, nStart);
    if (nEnd < 0)
        return -1;
    const CString strBlock = strPage.Mid(nStart, nEnd - nStart);

    int nPos = 0;
    while (nPos < strBlock.GetLength()) {
        const int nEq = strBlock.Find("=\"", nPos);
        if (nEq < 0)
            break;
        const int nClose = strBlock.Find('"', nEq + 2);
        if (nClose < 0)
            break;
        CString strName = strBlock.Mid(nPos, nEq - nPos);
        strName.Trim();
        const CString strValue = strBlock.Mid(nEq + 2, nClose - nEq - 2);
        if (!strName.IsEmpty()) {
            const char c = strName[0];
            if (c == 'q' || isdigit(static_cast<unsigned char>(c))) {
                CString strPair, strKey, strVal;
                if (DecodeHex(strValue, strPair)) {
                    const int nSep = strPair.Find('=');
                    if (nSep > 0) {
                        strKey = strPair.Left(nSep);
                        strKey.MakeLower();
                        strVal = strPair.Mid(nSep + 1);
                        a_out.setVar(strKey, strVal);
                    }
                }
            } else {
                a_out.setVar(strName, strValue);
            }
        }
        nPos = strBlock.Find('q', nClose + 1);
        if (nPos < 0)
            break;
    }
    return 0;
}

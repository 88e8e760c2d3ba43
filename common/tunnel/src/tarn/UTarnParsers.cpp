// Readers of the portal's answers: the favourites list, the connection parameters (XML) and
// the older page block.
#include <tunnel/UTarn.h>

#include "tarn/UTarnXml.h"

#include <base/UErrorLog.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pt = boost::property_tree;

namespace {

const char kOlderMarker[] = "version=\"2.9\"";
const char kOlderEnd[] = "last_param=";

int HexDigit(char a_c) {
  if (a_c >= '0' && a_c <= '9') return a_c - '0';
  if (a_c >= 'a' && a_c <= 'f') return a_c - 'a' + 10;
  if (a_c >= 'A' && a_c <= 'F') return a_c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits per byte; false for anything else.
bool DecodeHex(const CString& a_strHex, CString& a_out) {
  if (a_strHex.GetLength() % 2 != 0) return false;
  a_out.Empty();
  for (int i = 0; i < a_strHex.GetLength(); i += 2) {
    const int hi = HexDigit(a_strHex[i]);
    const int lo = HexDigit(a_strHex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    a_out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// The deepest element nesting of the text, counted past comments, CDATA sections, declarations
// and self-closing tags; stops counting once above a_nLimit. Quoted attribute values may hold '>'.
int NestingDepth(const std::string& a_text, int a_nLimit) {
  int nDepth = 0;
  int nMax = 0;
  for (size_t i = 0; i < a_text.size() && nMax <= a_nLimit; ++i) {
    if (a_text[i] != '<') continue;
    const char* pszSkipTo = nullptr;
    if (a_text.compare(i, 4, "<!--") == 0) pszSkipTo = "-->";
    else if (a_text.compare(i, 9, "<![CDATA[") == 0) pszSkipTo = "]]>";
    if (pszSkipTo != nullptr) {
      i = a_text.find(pszSkipTo, i + 1);
      if (i == std::string::npos) break;
      continue;
    }
    const char next = i + 1 < a_text.size() ? a_text[i + 1] : '\0';
    if (next == '/') {
      nDepth = std::max(0, nDepth - 1);  // one too many ends the parse anyway
      continue;
    }
    if (next == '!' || next == '?') continue;
    size_t j = i + 1;
    char quote = '\0';
    for (; j < a_text.size(); ++j) {
      const char c = a_text[j];
      if (quote != '\0') {
        if (c == quote) quote = '\0';
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (j >= a_text.size()) break;
    if (a_text[j - 1] != '/') nMax = std::max(nMax, ++nDepth);
    i = j;
  }
  return nMax;
}

}  // namespace

pt::ptree tarn::ReadXml(const std::string& a_text) {
  if (NestingDepth(a_text, kMaxXmlDepth) > kMaxXmlDepth) throw std::runtime_error("XML nested too deeply");
  std::istringstream in(a_text);
  pt::ptree tree;
  pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
  return tree;
}

int ParseFavorites(const char* a_pszXml, unsigned a_nLength, UPropertyList& a_out) {
  try {
    const pt::ptree tree = tarn::ReadXml(std::string(a_pszXml != nullptr ? a_pszXml : "", a_pszXml != nullptr ? a_nLength : 0));
    const pt::ptree& favorites = tree.get_child("favorites");
    struct Favorite {
      std::string name, params;
    };
    std::vector<Favorite> list;
    for (const auto& child : favorites) {
      if (child.first != "favorite") continue;
      Favorite f;
      for (const auto& field : child.second) {
        if (field.first == "name") f.name = field.second.data();
        if (field.first == "params") f.params = field.second.data();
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

int ParseFavoriteSettings(const CString& a_strXml, UPropertyList& a_out) {
  try {
    const pt::ptree tree = tarn::ReadXml(a_strXml.toStdString());
    const pt::ptree& object = tree.get_child("favorite.object");
    std::map<std::string, std::string> settings;  // byte-wise by name; a repeated name: the later
    for (const auto& child : object) {
      if (!child.first.empty() && child.first[0] == '<') continue;  // attributes, comments
      settings[child.first] = child.second.data();
    }
    for (const auto& [name, value] : settings) a_out.setVar(name.c_str(), value.c_str());
    return 0;
  } catch (const std::exception& e) {
    ULOG_FN(LOGLEVEL_ERROR, "ParseFavoriteSettings", "%1", e.what());
    return 1;
  }
}

int ParseParamsFromTarn(const char* a_pszPage, UPropertyList& a_out) {
  const CString strPage = a_pszPage != nullptr ? a_pszPage : "";
  const int nMarker = strPage.Find(kOlderMarker);
  if (nMarker < 0) return -1;
  const int nStart = nMarker + static_cast<int>(strlen(kOlderMarker)) + 1;  // and one separator
  const int nEnd = strPage.Find(kOlderEnd, nStart);
  if (nEnd < 0) return -1;
  const CString strBlock = strPage.Mid(nStart, nEnd - nStart);

  int nPos = 0;
  while (nPos < strBlock.GetLength()) {
    const int nEq = strBlock.Find("=\"", nPos);
    if (nEq < 0) break;
    const int nClose = strBlock.Find('"', nEq + 2);
    if (nClose < 0) break;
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
    if (nPos < 0) break;
  }
  return 0;
}

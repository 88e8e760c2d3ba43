// The XML reading shared by the portal client's readers (private to the portal client).
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace tarn {

// The portal's documents nest a few elements deep; the XML parser descends once per level, so
// an answer nested deeper than this is refused before it could exhaust the stack.
inline constexpr int kMaxXmlDepth = 100;

// The text as a tree (whitespace trimmed). Throws std::exception when it is no well-formed XML
// to libxml2's reader, has a document type, or nests elements more than kMaxXmlDepth deep.
boost::property_tree::ptree ReadXml(const std::string& a_text);

} // namespace tarn

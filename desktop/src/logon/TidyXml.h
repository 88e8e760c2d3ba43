// The forgiving XML parse of the gateway's replies: malformed markup is repaired as far as the
// parser can, no network access, no external entity or DTD is loaded, no entity is substituted.
#pragma once

#include <QByteArray>
#include <QString>

#include <libxml/tree.h>

#include <memory>

struct XmlDocFree {
    void operator()(xmlDoc* a_doc) const { xmlFreeDoc(a_doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Null when nothing could be made of the bytes, or no root element came of them.
XmlDocPtr tidyXmlDocument(const QByteArray& a_data);
// The node's text content (a null QString for none).
QString xmlNodeText(const xmlNode* a_node);
// The first element child of a_parent named a_name, or null.
const xmlNode* xmlFirstChildElement(const xmlNode* a_parent, const char* a_name);

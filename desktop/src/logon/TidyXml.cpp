#include "TidyXml.h"

#include <libxml/parser.h>

#include <climits>
#include <cstring>

XmlDocPtr tidyXmlDocument(const QByteArray& a_data)
{
    if (a_data.isEmpty() || a_data.size() > INT_MAX)
        return nullptr;
    XmlDocPtr doc(xmlReadMemory(a_data.constData(), a_data.size(), nullptr, nullptr,
                                XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc || !xmlDocGetRootElement(doc.get()))
        return nullptr;
    return doc;
}

QString xmlNodeText(const xmlNode* a_node)
{
    if (!a_node)
        return QString();
    xmlChar* content = xmlNodeGetContent(a_node);
    if (!content)
        return QString();
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

const xmlNode* xmlFirstChildElement(const xmlNode* a_parent, const char* a_name)
{
    for (const xmlNode* n = a_parent ? a_parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), a_name) == 0)
            return n;
    return nullptr;
}

#include <foundation/UXMLDocument.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

namespace foundation {

struct UXMLDocument::Doc {
    xmlDocPtr doc = nullptr;
    ~Doc() { xmlFreeDoc(doc); }
};

namespace {

// HTML as well-formed XML without the XHTML namespace, so that "//title" finds the title.
bool tidyToXml(const QByteArray& a_html, QByteArray& a_xml)
{
    TidyDoc tdoc = tidyCreate();
    TidyBuffer out;
    TidyBuffer errors;
    tidyBufInit(&out);
    tidyBufInit(&errors);
    tidyOptSetBool(tdoc, TidyXmlOut, yes);
    tidyOptSetBool(tdoc, TidyForceOutput, yes);
    tidyOptSetBool(tdoc, TidyQuiet, yes);
    tidyOptSetBool(tdoc, TidyShowWarnings, no);
    tidyOptSetInt(tdoc, TidyShowErrors, 0);
    tidyOptSetInt(tdoc, TidyWrapLen, 0);
    tidyOptSetValue(tdoc, TidyCharEncoding, "utf8");
    tidySetErrorBuffer(tdoc, &errors);
    TidyBuffer in;
    tidyBufInit(&in);
    tidyBufAppend(&in, const_cast<char*>(a_html.constData()), static_cast<uint>(a_html.size()));
    int rc = tidyParseBuffer(tdoc, &in);
    if (rc >= 0)
        rc = tidyCleanAndRepair(tdoc);
    if (rc >= 0)
        rc = tidySaveBuffer(tdoc, &out);
    const bool ok = rc >= 0 && out.bp && out.size > 0;
    if (ok)
        a_xml = QByteArray(reinterpret_cast<const char*>(out.bp), static_cast<int>(out.size));
    tidyBufFree(&in);
    tidyBufFree(&out);
    tidyBufFree(&errors);
    tidyRelease(tdoc);
    return ok;
}

void quiet(void*, const char*, ...) {}

}  // namespace

UXMLDocument::UXMLDocument(std::unique_ptr<Doc> a_doc) : m_doc(std::move(a_doc)) {}
UXMLDocument::~UXMLDocument() = default;

std::unique_ptr<UXMLDocument> UXMLDocument::fromData(const QByteArray& a_data, Options a_options, QString* a_error)
{
    QByteArray xml = a_data;
    if (a_options & TidyHTML) {
        if (!tidyToXml(a_data, xml)) {
            if (a_error)
                *a_error = QStringLiteral("the HTML cannot be tidied");
            return nullptr;
        }
        // Tidy's XML output may still name the XHTML namespace; queries go by plain names.
        xml.replace(" xmlns=\"http://www.w3.org/1999/xhtml\"", "");
    }
    xmlSetGenericErrorFunc(nullptr, quiet);
    auto doc = std::make_unique<Doc>();
    doc->doc = xmlReadMemory(xml.constData(), xml.size(), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc->doc) {
        if (a_error)
            *a_error = QStringLiteral("the document is not well-formed");
        return nullptr;
    }
    return std::unique_ptr<UXMLDocument>(new UXMLDocument(std::move(doc)));
}

QStringList UXMLDocument::stringValuesForXPath(const QString& a_xpath) const
{
    QStringList out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(m_doc->doc);
    if (!ctx)
        return out;
    const QByteArray expr = a_xpath.toUtf8();
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.constData()), ctx);
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.append(QString::fromUtf8(text ? reinterpret_cast<const char*>(text) : ""));
            xmlFree(text);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

}  // namespace foundation

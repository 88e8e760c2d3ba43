#include <foundation/UXMLDocument.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cstdlib>
#include <type_traits>
#include <unordered_set>

namespace foundation {

struct UXMLDocument::Doc {
    xmlDocPtr doc = nullptr;
    ~Doc() { xmlFreeDoc(doc); }
};

namespace {

// Every block tidy takes for one document, given back with the document: tidy loses some nodes
// of malformed pages (an XML declaration inside the body), as many as the page holds.
struct TidyArena {
    TidyAllocator base; // first: tidy hands the callbacks its address
    std::unordered_set<void*> blocks;

    TidyArena() : base{&kVtbl} {}
    ~TidyArena()
    {
        for (void* p : blocks)
            std::free(p);
    }
    TidyArena(const TidyArena&) = delete;
    TidyArena& operator=(const TidyArena&) = delete;

    static TidyArena* of(TidyAllocator* a_self) { return reinterpret_cast<TidyArena*>(a_self); }
    // Out of memory inside tidy's C code: nothing can unwind through it.
    [[noreturn]] static void TIDY_CALL panic(TidyAllocator*, ctmbstr) { std::abort(); }
    static void* keep(TidyAllocator* a_self, void* a_block)
    {
        if (a_block == nullptr)
            panic(a_self, nullptr);
        try {
            of(a_self)->blocks.insert(a_block);
        } catch (...) {
            panic(a_self, nullptr);
        }
        return a_block;
    }
    static void* TIDY_CALL alloc(TidyAllocator* a_self, size_t a_nBytes)
    {
        return keep(a_self, std::malloc(a_nBytes != 0 ? a_nBytes : 1));
    }
    static void* TIDY_CALL realloc(TidyAllocator* a_self, void* a_block, size_t a_nBytes)
    {
        if (a_block == nullptr)
            return alloc(a_self, a_nBytes);
        void* p = std::realloc(a_block, a_nBytes != 0 ? a_nBytes : 1);
        if (p == nullptr)
            panic(a_self, nullptr);
        of(a_self)->blocks.erase(a_block);
        return keep(a_self, p);
    }
    static void TIDY_CALL free(TidyAllocator* a_self, void* a_block)
    {
        if (a_block == nullptr)
            return;
        of(a_self)->blocks.erase(a_block);
        std::free(a_block);
    }
    static constexpr TidyAllocatorVtbl kVtbl = {alloc, realloc, free, panic};
};
static_assert(std::is_standard_layout_v<TidyArena>);

// HTML as well-formed XML without the XHTML namespace, so that "//title" finds the title.
bool tidyToXml(const QByteArray& a_html, QByteArray& a_xml)
{
    TidyArena arena;
    TidyDoc tdoc = tidyCreateWithAllocator(&arena.base);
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

} // namespace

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

} // namespace foundation

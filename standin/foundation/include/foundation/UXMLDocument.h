// The platform's XML document class as the desktop code uses it: a document parsed from XML, or
// from HTML tidied into well-formed XML first (libtidy), queried with XPath (libxml2). Never
// loads external entities or DTDs and never touches the network.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace foundation {

class UXMLDocument {
public:
    enum Options { XMLInput = 0, TidyHTML = 1 };

    // Null (with *a_error) when the data cannot be parsed.
    static std::unique_ptr<UXMLDocument> fromData(const QByteArray& a_data, Options a_options,
                                                  QString* a_error = nullptr);
    ~UXMLDocument();
    UXMLDocument(const UXMLDocument&) = delete;
    UXMLDocument& operator=(const UXMLDocument&) = delete;

    // The string values of the nodes the query selects, in document order; empty for a query
    // that selects nothing or does not compile.
    QStringList stringValuesForXPath(const QString& a_xpath) const;

private:
    struct Doc;
    explicit UXMLDocument(std::unique_ptr<Doc> a_doc);
    std::unique_ptr<Doc> m_doc;
};

} // namespace foundation

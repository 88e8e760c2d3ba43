// The session information of an established gateway session ("/rovir/sessioninfo?outform=xml"):
// the format's version, the inactivity and maximum timeouts and the logoff script's parameters,
// each at most kSessionInfoMaxValue characters. The session cookies of the shared store name the
// session.
#pragma once

#include <desktop/DoRequest.h>

#include <QMap>
#include <QString>

#include <optional>

typedef struct _xmlNode xmlNode;

extern const char* const SessionInfoParserErrorDomain; // "SessionInfoParser"
extern const char* const kSessionInfoPath;             // "/rovir/sessioninfo?outform=xml"
inline constexpr qint64 kErrSystem = 10;
inline constexpr qint64 kErrSystemLibraryError = 40961; // 0xA001
inline constexpr qint64 kSessionInfoParseError = 28674; // 0x7002
inline constexpr int kSessionInfoMaxValue = 1024;
inline constexpr int kSessionInfoMaxXml = 1048576;

class SessionInfoParserProtocol {
public:
    virtual void SessionInfoParserSuccessful(const QMap<QString, QString>& a_info) = 0;
    virtual void SessionInfoParserFailed(const NSError& a_error) = 0;

protected:
    ~SessionInfoParserProtocol() = default;
};

class SessionInfoParser : private DoRequestProtocol {
public:
    SessionInfoParser();

    // a_server: scheme, host and port of the gateway, no path; empty gives error 10 at once.
    void getSessionInfo(const QString& a_server);
    static std::optional<QMap<QString, QString>> parseSessionInfo(const QByteArray& a_data);

    SessionInfoParserProtocol* delegate() const { return m_delegate; }
    void setDelegate(SessionInfoParserProtocol* a_delegate) { m_delegate = a_delegate; }
    DoRequest& doRequest() { return m_request; }

private:
    void DoRequestSuccessful(DoRequest*, const QByteArray& a_data) override;
    void DoRequestFailed(DoRequest*, const NSError& a_error) override;

    DoRequest m_request;
    SessionInfoParserProtocol* m_delegate = nullptr;
};

// The string value of the one node the XPath finds below a_element, cut to 1024 characters; a
// null QString for none, several or an error (each logged).
QString queryXPathAsText(xmlNode* a_element, const QString& a_xpath);
// Stores it under a_key (a null key: the XPath without a leading "./").
void queryXPathAndSet(xmlNode* a_element, QMap<QString, QString>& a_dict, const QString& a_xpath,
                      const QString& a_key = QString());

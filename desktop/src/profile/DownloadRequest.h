// The one GET that the profile and component downloaders make, over QNetworkAccessManager: no
// cached reply, a transfer time-out, the body handed on piece by piece, every redirect offered to
// the delegate (which names the URL to follow, or stops), HTTP statuses handed on as responses
// (never as failures), transport failures as "NSURLErrorDomain" errors. The server's certificate
// is verified against the system's trust store; an untrusted one fails the load.
#pragma once

#include <desktop/UserPreference.h>

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class DownloadRequest;

class DownloadRequestDelegate {
public:
    // The URL to follow for a redirect from a_from to a_target; an empty URL ends the load
    // without a further call.
    virtual QUrl willRedirect(DownloadRequest* a_request, const QUrl& a_from, const QUrl& a_target) = 0;
    // The HTTP status of the final response; -1 for a response that is not HTTP.
    virtual void didReceiveResponse(DownloadRequest* a_request, int a_status) = 0;
    virtual void didReceiveData(DownloadRequest* a_request, const QByteArray& a_data) = 0;
    virtual void didFinish(DownloadRequest* a_request) = 0;
    virtual void didFail(DownloadRequest* a_request, const NSError& a_error) = 0;

protected:
    ~DownloadRequestDelegate() = default;
};

class DownloadRequest : public QObject {
public:
    DownloadRequest(const QUrl& a_url, const QMap<QByteArray, QByteArray>& a_headers, int a_nTimeoutMs,
                    DownloadRequestDelegate* a_delegate);
    ~DownloadRequest() override;
    // False when the request cannot be made (no valid URL).
    bool start();
    // No delegate call follows; may be called from inside one.
    void cancel();
    // The URL asked for now (the last redirect's, once one was followed).
    const QUrl& currentUrl() const { return m_url; }

private:
    void send(const QUrl& a_url);
    void onMetaData();
    void onReadyRead();
    void onFinished();

    QMap<QByteArray, QByteArray> m_headers;
    int m_nTimeoutMs;
    DownloadRequestDelegate* m_delegate;
    QUrl m_url;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QNetworkReply* m_reply = nullptr;
    bool m_bDone = false;
    bool m_bRedirect = false;
    bool m_bResponded = false;
    int m_nRedirects = 0;
};

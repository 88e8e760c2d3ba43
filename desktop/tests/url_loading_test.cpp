// URL loading against the Python HTTP peer: the shared cookie store (cookies a server sets travel
// with later loads, the accept policy, cookies the client sets and deletes) and delegate calls
// on an operation queue (in order on the queue's thread, a redirect and a credential question
// answered there, a cancel there ending every call).
#include <desktop/URLLoading.h>
#include <foundation/UOperationQueue.h>

#include "UProcess.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

QCoreApplication& app()
{
    return TestApplication("url_loading_test");
}

// Records every call with the thread it came on.
struct Recorder : URLConnectionDelegate {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<QThread*> threads;
    QByteArray body;
    std::atomic<bool> ended{false};
    std::function<void(URLConnection*)> onResponse;
    std::function<void(URLConnection*, const URLAuthenticationChallengeRef&)> onChallenge;

    void note(const std::string& a_call)
    {
        std::lock_guard<std::mutex> l(lock);
        calls.push_back(a_call);
        threads.push_back(QThread::currentThread());
    }
    QUrl willSendRequest(URLConnection*, const QUrl& a_url, int a_status) override
    {
        note("redirect " + std::to_string(a_status));
        return a_url;
    }
    void willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                   const URLAuthenticationChallengeRef& a_challenge) override
    {
        note("challenge");
        if (onChallenge)
            onChallenge(a_connection, a_challenge);
        else
            a_connection->performDefaultHandlingForAuthenticationChallenge(a_challenge);
    }
    void didReceiveResponse(URLConnection* a_connection, int a_status) override
    {
        note("response " + std::to_string(a_status));
        if (onResponse)
            onResponse(a_connection);
    }
    void didReceiveData(URLConnection*, const QByteArray& a_data) override
    {
        {
            std::lock_guard<std::mutex> l(lock);
            body += a_data;
        }
        note("data");
    }
    void connectionDidFinishLoading(URLConnection*) override
    {
        note("finish");
        ended = true;
    }
    void didFailWithError(URLConnection*, const NSError& a_error) override
    {
        note("fail " + std::to_string(a_error.code));
        ended = true;
    }
    // The calls without repeated "data".
    std::vector<std::string> outline()
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (out.empty() || c != "data" || out.back() != "data")
                out.push_back(c);
        return out;
    }
};

class URLLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        app();
        s_port = uFreeLoopbackPort();
        s_server =
            std::make_unique<UChildProcess>(std::vector<std::string>{"python3", VPN_HTTP_PEER, std::to_string(s_port)});
        ASSERT_TRUE(s_server->waitFor("ready"));
    }
    static void TearDownTestSuite() { s_server.reset(); }
    static QUrl url(const char* a_path)
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(s_port).arg(a_path));
    }

    // One load on this thread; the body, or the failure as "fail CODE".
    static QByteArray load(const char* a_path)
    {
        Recorder r;
        URLConnection connection{URLRequest(url(a_path)), &r};
        connection.start();
        EXPECT_TRUE(RunEventsUntil([&] { return r.ended.load(); })) << a_path;
        return r.body;
    }

    static inline unsigned short s_port = 0;
    static inline std::unique_ptr<UChildProcess> s_server;
};

TEST_F(URLLoading, SharedCookieStoreAndItsAcceptPolicy)
{
    HTTPCookieStorage& store = HTTPCookieStorage::sharedHTTPCookieStorage();
    ASSERT_EQ(store.cookieAcceptPolicy(), HTTPCookieAcceptPolicyAlways);
    EXPECT_EQ(load("/setcookie/first=1"), "");
    ASSERT_EQ(store.cookiesForURL(url("/")).size(), 1);
    EXPECT_EQ(store.cookiesForURL(url("/")).front().name(), "first");
    EXPECT_EQ(load("/cookies"), "first=1");

    // Never: what a server sets is refused, what the store holds still goes out.
    store.setCookieAcceptPolicy(HTTPCookieAcceptPolicyNever);
    EXPECT_EQ(load("/setcookie/second=2"), "first=1");
    EXPECT_EQ(load("/cookies"), "first=1");
    EXPECT_EQ(store.cookies().size(), 1);

    // The client's own cookie is stored whatever the policy, replaced by name, domain and path.
    QNetworkCookie session("ZOROzediru", "sid-1");
    session.setDomain("127.0.0.1");
    session.setPath("/");
    store.setCookie(session);
    session.setValue("sid-2");
    store.setCookie(session);
    EXPECT_EQ(load("/cookies"), "first=1; ZOROzediru=sid-2");
    store.deleteCookie(session);
    EXPECT_EQ(load("/cookies"), "first=1");
    EXPECT_TRUE(store.cookiesForURL(QUrl("http://elsewhere.example.test/")).isEmpty());

    store.setCookieAcceptPolicy(HTTPCookieAcceptPolicyOnlyFromMainDocumentDomain);
    EXPECT_EQ(load("/setcookie/third=3"), "first=1");
    EXPECT_EQ(load("/cookies"), "first=1; third=3");
    store.setCookieAcceptPolicy(HTTPCookieAcceptPolicyAlways);
    for (const QNetworkCookie& c : store.cookies())
        store.deleteCookie(c);
}

TEST_F(URLLoading, DelegateCallsOnAQueue)
{
    UOperationQueue queue;
    QThread* queueThread = nullptr;
    queue.addOperationAndWait([&] { queueThread = QThread::currentThread(); });
    ASSERT_NE(queueThread, QThread::currentThread());

    struct Case {
        const char* path;
        std::vector<std::string> outline;
        int bytes;
    } cases[] = {
        {"/redirect", {"redirect 302", "response 200", "data", "finish"}, 5},
        {"/size/300000", {"response 200", "data", "finish"}, 300000},
        {"/status/404", {"response 404", "data", "finish"}, 11},
        // A credential question waits for the answer given on the queue.
        {"/basic", {"challenge", "response 200", "data", "finish"}, 7},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.onChallenge = [](URLConnection* a_connection, const URLAuthenticationChallengeRef& a_challenge) {
            a_connection->useCredential(
                URLCredential::credentialWithUser("user", "pass", URLCredential::PersistenceNone), a_challenge);
        };
        URLConnection connection{URLRequest(url(c.path)), &r};
        connection.setDelegateQueue(&queue);
        connection.start();
        ASSERT_TRUE(RunEventsUntil([&] { return r.ended.load(); })) << c.path;
        queue.addOperationAndWait([] {});
        EXPECT_EQ(r.outline(), c.outline) << c.path;
        EXPECT_EQ(r.body.size(), c.bytes) << c.path;
        for (QThread* t : r.threads)
            EXPECT_EQ(t, queueThread) << c.path;
    }

    // A cancel from inside a call on the queue: nothing more is called.
    Recorder r;
    std::atomic<bool> cancelled{false};
    r.onResponse = [&](URLConnection* a_connection) {
        a_connection->cancel();
        cancelled = true;
    };
    URLConnection connection{URLRequest(url("/size/300000")), &r};
    connection.setDelegateQueue(&queue);
    connection.start();
    ASSERT_TRUE(RunEventsUntil([&] { return cancelled.load(); }));
    RunEventsUntil([] { return false; }, 300);
    queue.addOperationAndWait([] {});
    EXPECT_EQ(r.outline(), std::vector<std::string>{"response 200"});
}

} // namespace

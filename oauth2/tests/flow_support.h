// Peers of the authorization-code flow tests, all inside the sandbox: the OpenID Connect
// provider (oidc-provider on Node.js, over HTTPS with a CA that only the sandbox's system store
// holds), Debian's Chromium driven by playwright-core, held ports, a stalling token endpoint
// and the library's log as the host program receives it.
#pragma once

#include <oauth2/oauth2.h>

#include "UProcess.h"
#include "UTestPki.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flowtest {

constexpr int kProviderPort = 9443; // outside the listener's default 8000-9000
inline const std::string kIssuer = "https://idp.test:9443";
inline const std::string kDoneUri = "https://idp.test:9443/done";
inline const std::string kNativeClient = "native-app";
inline const std::string kSecretClient = "secret-app";
inline const std::string kSecret = "secret-app-password";
inline const std::string kScopes = "openid offline_access";

inline std::string ProviderDir()
{
    return std::string(VPN_SOURCE_DIR) + "/tests/node";
}

// Every record the host's log function receives.
class HostLog {
public:
    static HostLog& get()
    {
        static HostLog log;
        return log;
    }
    static void hook(uint16_t a_level, const char* a_text, uint32_t, const char*, const char*)
    {
        HostLog& log = get();
        std::lock_guard<std::mutex> lock(log.m_mutex);
        log.m_lines.push_back(std::to_string(a_level) + " " + a_text);
    }
    void install(uint16_t a_level = 5)
    {
        clear();
        OAuth2SetLogFunction(&HostLog::hook, a_level);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string text()
    {
        std::string all;
        for (const auto& l : lines())
            all += l + "\n";
        return all;
    }
    bool has(const std::string& a_part) { return text().find(a_part) != std::string::npos; }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The provider with its certificate; the CA goes into the sandbox's system store and idp.test
// into its hosts file.
class Provider {
public:
    explicit Provider(int a_accessTokenTtl = 600)
    {
        if (!m_pki.ca("OIDC Test CA") || !m_pki.leaf("server", "idp.test", "subjectAltName=DNS:idp.test")) {
            m_error = m_pki.error;
            return;
        }
        std::ofstream("/etc/ssl/certs/ca-certificates.crt", std::ios::app) << std::ifstream(m_pki.f("ca.pem")).rdbuf();
        std::ofstream("/etc/hosts", std::ios::app) << "127.0.0.1 idp.test\n";
        if (!std::ifstream(ProviderDir() + "/node_modules/oidc-provider/package.json")) {
            m_error = "oidc-provider is not installed: run tools/install-deps";
            return;
        }
        m_node = std::make_unique<UChildProcess>(
            std::vector<std::string>{VPN_NODE, ProviderDir() + "/oidc_provider.mjs", std::to_string(kProviderPort),
                                     m_pki.f("server.pem"), m_pki.f("server.key"), std::to_string(a_accessTokenTtl)});
        if (!m_node->waitFor("READY", std::chrono::seconds(30)))
            m_error = "provider did not start: " + m_node->output();
    }
    const std::string& error() const { return m_error; }
    std::string log() { return m_node ? m_node->output() : std::string(); }
    size_t count(const std::string& a_part)
    {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(a_part); at != std::string::npos; at = all.find(a_part, at + 1))
            ++n;
        return n;
    }

    // The provider may log a grant just after its answer went out.
    size_t waitCount(const std::string& a_part, size_t a_count)
    {
        for (int i = 0; i < 100 && count(a_part) < a_count; ++i)
            m_node->waitFor("\n" + std::to_string(i) + "-never-printed", std::chrono::milliseconds(50));
        return count(a_part);
    }

private:
    UTestPki m_pki;
    std::unique_ptr<UChildProcess> m_node;
    std::string m_error;
};

// The open-URL function's user data: records every URL and, in the modes that open a browser,
// starts Chromium on it and returns at once.
struct Opener {
    enum Mode { Consent, Cancel, RecordOnly, Refuse };
    Mode mode = Consent;
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::unique_ptr<UChildProcess>> browsers;

    static bool open(const char* a_url, uint32_t a_length, void* a_pUserData)
    {
        auto* self = static_cast<Opener*>(a_pUserData);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->urls.emplace_back(a_url, a_length);
        if (self->mode == Refuse)
            return false;
        if (self->mode == RecordOnly)
            return true;
        self->browsers.push_back(std::make_unique<UChildProcess>(std::vector<std::string>{
            VPN_NODE, ProviderDir() + "/browser.mjs", self->urls.back(), self->mode == Cancel ? "cancel" : "consent"}));
        return true;
    }
    size_t calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return urls.size();
    }
    std::string lastUrl()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return urls.empty() ? std::string() : urls.back();
    }
    // The last browser's final page ("BROWSER-DONE url"), once it has finished.
    std::string browserResult()
    {
        UChildProcess* browser = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (browsers.empty())
                return "no browser";
            browser = browsers.back().get();
        }
        browser->wait(std::chrono::seconds(30));
        return browser->output();
    }
};

// A listening TCP socket that keeps a port taken.
class HeldPort {
public:
    HeldPort(const std::string& a_address, uint16_t a_port)
    {
        const bool v6 = a_address.find(':') != std::string::npos;
        m_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (v6)
            setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(a_port);
            inet_pton(AF_INET6, a_address.c_str(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(a_port);
            inet_pton(AF_INET, a_address.c_str(), &a->sin_addr);
            len = sizeof *a;
        }
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 && listen(m_fd, 16) == 0;
    }
    ~HeldPort()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool ok() const { return m_ok; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// A token endpoint that accepts the connection and never answers.
class StallingEndpoint {
public:
    explicit StallingEndpoint(uint16_t a_port) : m_port("127.0.0.1", a_port)
    {
        m_thread = std::thread([this] {
            const int fd = accept(m_port.fd(), nullptr, nullptr);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_accepted = fd;
            }
            m_cond.notify_all();
        });
    }
    ~StallingEndpoint()
    {
        shutdown(m_port.fd(), SHUT_RDWR);
        m_thread.join();
        if (m_accepted >= 0)
            close(m_accepted);
    }
    bool ok() const { return m_port.ok(); }
    bool waitAccepted(std::chrono::seconds a_limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, a_limit, [this] { return m_accepted >= 0; });
    }

private:
    HeldPort m_port;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_accepted = -1;
};

// The value of a query parameter of a URL (as it stands, not decoded).
inline std::string QueryValue(const std::string& a_url, const std::string& a_name)
{
    for (size_t at = a_url.find(a_name + "="); at != std::string::npos; at = a_url.find(a_name + "=", at + 1)) {
        if (at == 0 || (a_url[at - 1] != '?' && a_url[at - 1] != '&'))
            continue;
        const size_t begin = at + a_name.size() + 1;
        return a_url.substr(begin, a_url.find('&', begin) - begin);
    }
    return {};
}

inline std::string PercentDecode(const std::string& a_text)
{
    std::string out;
    for (size_t i = 0; i < a_text.size(); ++i) {
        if (a_text[i] == '%' && i + 2 < a_text.size()) {
            out.push_back(static_cast<char>(std::stoi(a_text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(a_text[i]);
        }
    }
    return out;
}

} // namespace flowtest

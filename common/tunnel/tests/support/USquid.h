// squid (squid -N) in front of the proxy channel's tests: Basic through basic_ncsa_auth with an
// htpasswd file (alice, "squid-pw-7", realm "corp"), NTLM through ntlm_fake_auth (any password);
// and a handler's answer to the credentials request (event 6).
#pragma once

#include "UProcess.h"

#include <base/UCryptedString.h>
#include <tunnel/IUEventHandler.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

inline int uGiveProxyCredentials(const void* a_pContext, const char* a_pszUser, const char* a_pszPassword)
{
    const auto* rec = static_cast<const UProxyCredentialsRecord*>(a_pContext);
    *rec->m_pUser = a_pszUser;
    UCryptedString::EncryptString(a_pszPassword, *rec->m_pPassword);
    return 0;
}

inline bool uHaveSquid()
{
    return access("/usr/sbin/squid", X_OK) == 0 && access("/usr/lib/squid/ntlm_fake_auth", X_OK) == 0 &&
           access("/usr/bin/htpasswd", X_OK) == 0;
}

// squid -N on a loopback port. It runs as "proxy", so its folder is readable by all.
struct USquid {
    enum : unsigned { BASIC = 1, NTLM = 2, NTLM_FIRST = 4, KEEP_ALIVE_HEADER = 8 };
    UTempDir dir;
    USquidServiceName service{dir};
    unsigned short port = uFreeLoopbackPort();
    std::unique_ptr<UChildProcess> process;
    bool ready = false;
    explicit USquid(unsigned a_nWhat)
    {
        chmod(dir.path().c_str(), 0755);
        uRunProgram({"htpasswd", "-bc", dir.file("passwd"), "alice", "squid-pw-7"});
        chmod(dir.file("passwd").c_str(), 0644);
        const std::string basic = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir.file("passwd") +
                                  "\nauth_param basic realm corp\n";
        const std::string ntlm = "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n";
        std::ofstream conf(dir.file("squid.conf"));
        conf << "http_port 127.0.0.1:" << port << "\n"
             << "pid_filename none\ncache_log /dev/null\naccess_log none\ncache deny all\n"
             << "coredump_dir " << dir.path() << "\nshutdown_lifetime 0 seconds\ndns_v4_first on\n";
        if ((a_nWhat & NTLM) != 0 && (a_nWhat & NTLM_FIRST) != 0)
            conf << ntlm;
        if ((a_nWhat & BASIC) != 0)
            conf << basic;
        if ((a_nWhat & NTLM) != 0 && (a_nWhat & NTLM_FIRST) == 0)
            conf << ntlm;
        if ((a_nWhat & KEEP_ALIVE_HEADER) != 0)
            conf << "reply_header_add Proxy-Connection keep-alive all\n";
        conf << "acl authenticated proxy_auth REQUIRED\nhttp_access allow authenticated\nhttp_access deny all\n";
        conf.close();
        chmod(dir.file("squid.conf").c_str(), 0644);
        process = std::make_unique<UChildProcess>(std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", service.str(),
                                                                           "-d", "1", "-f", dir.file("squid.conf")});
        ready = process->waitFor("Accepting HTTP Socket connections", std::chrono::seconds(20)) && accepts();
    }

private:
    // squid says it accepts a moment before its port does.
    bool accepts() const
    {
        for (int i = 0; i < 100; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// The tie's local client in the gateway tests: ppp_client.py (PPP on scapy) connected to a
// listener on 127.0.0.1; the accepted end is what the tie serves (setSocket).
#pragma once

#include "UProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

struct UScapyPPPClient {
    std::unique_ptr<UChildProcess> process;
    int accepted = -1; // handed to the tie, which closes it

    // a_pszTarget: the host behind the gateway that the client's echo request goes to.
    explicit UScapyPPPClient(const char* a_pszTarget)
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(listener);
            return;
        }
        process = std::make_unique<UChildProcess>(std::vector<std::string>{
            VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/common/tunnel/tests/gateway/ppp_client.py",
            std::to_string(ntohs(a.sin_port)), a_pszTarget});
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 15000) == 1)
            accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
};

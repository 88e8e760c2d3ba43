// scagent: the platform's configuration agent on Linux (see AgentStep.h for its steps).
//
//   scagent        runs until SIGTERM or SIGINT; SIGHUP runs every step again
//
// It needs write access to the dynamic store's folder and to the files its steps write (root).
// The change loop waits in one poll on the store's notification descriptor, a netlink socket
// for the kernel's link, address and route changes, and a signalfd.
#include "AgentStep.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace scagent;

namespace {

int OpenKernelWatch()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The messages only say that something changed: the steps read the whole state again.
void Drain(int a_fd)
{
    char buf[8192];
    while (recv(a_fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}

CFHolder<CFArrayRef> ToArray(const std::vector<std::string>& a_texts)
{
    return a_texts.empty() ? CFHolder<CFArrayRef>() : MakeCFArray(a_texts);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s (no options)\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int sigFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    CFHolder<SCDynamicStoreRef> store(SCDynamicStoreCreate(kCFAllocatorDefault, CFSTR("scagent"), nullptr, nullptr));
    if (!store || sigFd < 0) {
        Log("agent", std::string("cannot start: ") + (store ? std::strerror(errno) : SCErrorString(SCError())));
        return 1;
    }
    AgentContext ctx(store.get());
    std::vector<std::unique_ptr<AgentStep>> steps = MakeSteps();
    std::vector<std::string> keys, patterns;
    for (auto& step : steps)
        step->watch(keys, patterns);
    if (!SCDynamicStoreSetNotificationKeys(store.get(), ToArray(keys).get(), ToArray(patterns).get()))
        Log("agent", "bad watch pattern");
    const int storeFd = SCDynamicStoreGetNotifyFD(store.get());
    const int kernelFd = OpenKernelWatch();
    if (kernelFd < 0)
        Log("agent", std::string("no kernel change watch: ") + std::strerror(errno));

    bool bRunning = true;
    bool bFirst = true;
    while (bRunning) {
        for (auto& step : steps)
            step->apply(ctx);
        if (bFirst) {
            Log("agent", "ready");
            bFirst = false;
        }
        pollfd fds[3] = {{sigFd, POLLIN, 0}, {storeFd, POLLIN, 0}, {kernelFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (read(sigFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
                if (info.ssi_signo != SIGHUP)
                    bRunning = false;
        }
        if (fds[1].revents & POLLIN) {
            CFHolder<CFArrayRef> changed(SCDynamicStoreCopyNotifiedKeys(store.get()));
        }
        if (fds[2].revents & POLLIN)
            Drain(kernelFd);
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        (*it)->shutdown(ctx);
    ctx.unpublishAll();
    if (kernelFd >= 0)
        close(kernelFd);
    close(sigFd);
    Log("agent", "stopped");
    return 0;
}

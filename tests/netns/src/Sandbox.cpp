#include <netns/Sandbox.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace netns {

bool InSandbox()
{
    const char* v = std::getenv("SANDBOX");
    return v && std::string(v) == "1";
}

bool IsRoot()
{
    return geteuid() == 0;
}

std::string SandboxPath()
{
    return std::string(VPN_SANDBOX_PATH);
}

int Run(const std::vector<std::string>& a_argv, std::string* a_output)
{
    if (a_argv.empty())
        return -1;
    std::vector<char*> argv;
    for (const auto& a : a_argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (a_output) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (a_output) {
        close(fds[1]);
        if (err == 0) {
            char buf[4096];
            ssize_t n;
            a_output->clear();
            while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    a_output->append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
    }
    if (err != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

std::string Ip(std::vector<std::string> a_args, bool a_bMustSucceed)
{
    a_args.insert(a_args.begin(), "ip");
    std::string out;
    const int rc = Run(a_args, &out);
    if (a_bMustSucceed) {
        std::string cmd;
        for (const auto& a : a_args)
            cmd += a + " ";
        EXPECT_EQ(rc, 0) << cmd << out;
    }
    return rc == 0 ? out : std::string();
}

int RunInSandbox(const SandboxOptions& a_opts, const std::vector<std::string>& a_argv, std::string* a_output)
{
    std::vector<std::string> argv{SandboxPath()};
    if (a_opts.veth)
        argv.push_back("--veth");
    if (!a_opts.gateway.empty()) {
        argv.push_back("--gateway");
        argv.insert(argv.end(), a_opts.gateway.begin(), a_opts.gateway.end());
        argv.push_back("--");
    }
    for (const auto& t : a_opts.tuns) {
        argv.push_back("--tun");
        argv.push_back(t);
    }
    for (const auto& t : a_opts.gatewayTuns) {
        argv.push_back("--gateway-tun");
        argv.push_back(t);
    }
    for (const auto& s : a_opts.shares) {
        argv.push_back("--share");
        argv.push_back(s);
    }
    if (!a_opts.agent.empty()) {
        argv.push_back("--agent");
        argv.push_back(a_opts.agent);
    }
    argv.push_back("--");
    argv.insert(argv.end(), a_argv.begin(), a_argv.end());
    return Run(argv, a_output);
}

int RerunCurrentTestInSandbox(const SandboxOptions& a_opts)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return -1;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return -1;
    exe[n] = '\0';
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    return RunInSandbox(a_opts, {exe, filter});
}

} // namespace netns

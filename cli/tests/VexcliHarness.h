// What the vexcli tests drive the real program with: a runner with pipes (standard input
// given, output and error captured to their end, a deadline), a responder that plays the
// background process on the command queue, and a terminal session in tmux.
#pragma once

#include <cli/IPCMessageQueue.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexcli_test {

struct RunResult {
    int rc = -1; // exit status, 128 + signal, or -1 when the deadline passed
    std::string out;
    std::string err;
    double seconds = 0;
};

struct RunOptions {
    std::string input;            // standard input (then closed)
    std::vector<std::string> env; // NAME=VALUE added; "-NAME" removes
    int uid = -1;                 // run as this user (and group)
    int deadlineSeconds = 30;
    std::function<void(int)> whileRunning; // called with the pid once it started
};

// The vexcli program under test and a home folder of the test's own (HOME for every run).
std::string VexcliPath();
std::string TestHome();

RunResult Run(const std::vector<std::string>& a_args, const RunOptions& a_opts = {});
// Runs vexcli with the arguments and HOME set to TestHome().
RunResult Vexcli(const std::vector<std::string>& a_args, RunOptions a_opts = {});

// Waits until the predicate holds, at most the given seconds. → whether it held.
bool WaitFor(const std::function<bool()>& a_pred, double a_seconds = 10);

// The process ids whose name is exactly a_name (pgrep -x).
std::vector<int> Pgrep(const std::string& a_name);
// The background's lock file under TestHome(), and the queue key it holds (-1 without).
std::string LockPath();
key_t QueueKey();
// The kernel's queue of that key: its id, or -1.
int QueueId();
// Every message queue of the sandbox's IPC namespace.
int QueueCount();
// ipcs -q's line of that key ("" when none).
std::string IpcsLine();

// One request as the responder received it.
struct Request {
    long type = 0;
    int id = 0;
    bool nonBlock = false;
    int command = 0;
    std::map<std::string, std::string> fields; // the text's name=value lines
    std::string text;
};

// Holds the background's lock (so that vexcli's own background reports "already running")
// and serves vexcli's queue (created 0600) from a thread: every request is recorded and handed
// to the script, which returns whether to answer, after what delay, with what result and text.
class Responder {
public:
    struct Answer {
        bool reply = true;
        int delayMs = 0;
        int result = 0;
        std::string text;
    };
    using Script = std::function<Answer(const Request&)>;

    explicit Responder(Script a_script);
    ~Responder();
    std::vector<Request> requests();
    // Waits until a_n requests have arrived.
    bool waitForRequests(size_t a_n, double a_seconds = 15);
    IPCMessageQueue& queue() { return m_queue; }

private:
    Script m_script;
    IPCMessageQueue m_queue;
    std::mutex m_queueMutex; // the loop and the reply threads share the queue object
    int m_fdLock = -1;
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_replies;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    void loop();
};

// A terminal session: vexcli in a tmux pane of its own server.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string>& a_args);
    ~Terminal();
    std::string screen();
    // Waits until the screen shows the text a_count times.
    bool waitForText(const std::string& a_text, int a_count = 1, double a_seconds = 15);
    void type(const std::string& a_text); // the text, then Enter
    // The exit status once the program ended, -1 after the deadline.
    int waitExit(double a_seconds = 20);

private:
    std::string m_socket;
    std::string m_conf;
    std::string m_status;
    std::vector<std::string> tmux(std::vector<std::string> a_args);
    std::string tmuxOut(std::vector<std::string> a_args);
};

} // namespace vexcli_test

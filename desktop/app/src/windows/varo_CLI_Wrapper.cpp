#include <deskgate/windows/varo_CLI_Wrapper.h>

#include <base/UErrorLog.h>

#include <QSocketNotifier>
#include <QTextCodec>
#include <QTextDecoder>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

// A terminated child that ignores the request is killed after this long.
constexpr int kTerminateWaitMs = 2000;

// Waits up to a_ms (below 0: no limit) for the child to end; true once it has been reaped.
bool reapWithin(pid_t a_pid, int a_ms)
{
    int status = 0;
    pid_t rc;
    do
        rc = waitpid(a_pid, &status, WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc != 0)
        return true; // reaped, or no longer ours
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, a_pid, 0));
    if (fd < 0) {
        if (a_ms >= 0)
            return false;
        // Without pidfd_open only the unbounded wait remains.
        do
            rc = waitpid(a_pid, &status, 0);
        while (rc < 0 && errno == EINTR);
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, a_ms);
    while (ready < 0 && errno == EINTR);
    close(fd);
    if (ready <= 0)
        return false;
    do
        rc = waitpid(a_pid, &status, 0);
    while (rc < 0 && errno == EINTR);
    return true;
}

// Starts the program with the pipe's write end as its output and error output and /dev/null
// as its input. → the child's pid, or -1 with errno.
pid_t spawnWithPipe(const QStringList& a_arguments, int a_writeFd)
{
    std::vector<QByteArray> texts;
    for (const QString& argument : a_arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, a_writeFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, a_writeFd, STDERR_FILENO);
    // The client ignores SIGPIPE; its commands get the default back and no blocked signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

} // namespace

varo_CLI_Task::varo_CLI_Task(pid_t a_pid, int a_readFd) : m_pid(a_pid), m_readFd(a_readFd) {}

varo_CLI_Task::~varo_CLI_Task()
{
    close(m_readFd);
    if (!reapWithin(m_pid, 0)) {
        kill(m_pid, SIGTERM);
        if (!reapWithin(m_pid, kTerminateWaitMs)) {
            kill(m_pid, SIGKILL);
            reapWithin(m_pid, -1);
        }
    }
}

varo_CLI_Wrapper::varo_CLI_Wrapper(varo_CLI_WrapperDelegate* a_controller, const QVariantList& a_arguments)
    : m_controller(a_controller)
{
    for (const QVariant& argument : a_arguments) {
        if (argument.userType() != QMetaType::QString)
            continue;
        const QString text = argument.toString();
        if (!text.isEmpty())
            m_arguments << text;
    }
}

varo_CLI_Wrapper::~varo_CLI_Wrapper()
{
    m_bReleasing = true;
    if (m_task)
        stopProcess();
}

void varo_CLI_Wrapper::startProcess()
{
    // A second start must not leave the first child running unobserved.
    if (m_task)
        stopProcess();
    if (m_controller != nullptr)
        m_controller->processStarted(this);

    QString echo;
    for (const QString& argument : m_arguments)
        echo += argument + QLatin1Char(' ');
    echo += QLatin1Char('\n');
    if (m_controller != nullptr)
        m_controller->appendOutputWithString(echo, this);

    int fds[2] = {-1, -1};
    pid_t pid = -1;
    if (!m_arguments.isEmpty() && pipe2(fds, O_CLOEXEC) == 0) {
        pid = spawnWithPipe(m_arguments, fds[1]);
        const int error = errno;
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            ULOG_FN(LOGLEVEL_ERROR, "varo_CLI_Wrapper", "%1, %2, %3", "Command cannot be started",
                    m_arguments.first().toUtf8().constData(), error);
        }
    }
    if (pid < 0) {
        // Nothing runs: the run ends at once, after its echo.
        if (m_controller != nullptr)
            m_controller->processFinished(this);
        return;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    m_task = std::make_unique<varo_CLI_Task>(pid, fds[0]);
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    m_notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { getData(); });
}

void varo_CLI_Wrapper::getData()
{
    if (!m_task)
        return;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(m_task->readFd(), buffer, sizeof buffer);
        if (n > 0) {
            const QString text = m_decoder->toUnicode(buffer, static_cast<int>(n));
            if (!text.isEmpty() && m_controller != nullptr)
                m_controller->appendOutputWithString(text, this);
            if (!m_task)
                return; // the delegate stopped the run
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The end of the output: the last writer closed the pipe (or reading failed).
        stopProcess();
        return;
    }
}

void varo_CLI_Wrapper::stopProcess()
{
    if (!m_task)
        return;
    std::unique_ptr<QSocketNotifier> notifier = std::move(m_notifier);
    if (notifier) {
        notifier->setEnabled(false);
        QObject::disconnect(notifier.get(), nullptr, this, nullptr);
    }
    m_task.reset(); // closes the pipe, terminates and reaps the child
    // Called from the notifier's own signal: it goes once that has returned.
    if (m_bReleasing)
        notifier.reset();
    else if (notifier)
        notifier.release()->deleteLater();
    m_decoder.reset();
    if (m_controller != nullptr)
        m_controller->processFinished(this);
}

// The diagnostic command runner with real child processes: the echoed command line, output
// chunks in order with the error output in the same text, characters split between reads, the
// arguments it keeps, a child that writes nothing or cannot start, and a start during a run.
#include "model_fakes.h"

#include <deskgate/windows/varo_CLI_Wrapper.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>

namespace {

class Recorder final : public varo_CLI_WrapperDelegate {
public:
    void processStarted(varo_CLI_Wrapper* a_sender) override { events.push_back({"started", {}, a_sender}); }
    void appendOutputWithString(const QString& a_text, varo_CLI_Wrapper* a_sender) override
    {
        events.push_back({"text", a_text, a_sender});
    }
    void processFinished(varo_CLI_Wrapper* a_sender) override { events.push_back({"finished", {}, a_sender}); }

    struct Event {
        std::string kind;
        QString text;
        varo_CLI_Wrapper* sender;
    };
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.kind);
        return out;
    }
    QString output() const
    {
        QString out;
        for (const auto& e : events)
            if (e.kind == "text")
                out += e.text;
        return out;
    }
    int finished() const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == "finished" ? 1 : 0;
        return n;
    }
    std::vector<Event> events;
};

bool waitUntil(const std::function<bool()>& a_condition, int a_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!a_condition()) {
        if (timer.elapsed() > a_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class CliWrapper : public ::testing::Test {
public:
    void SetUp() override { ensureApp("deskgate_cli_wrapper_test"); }
    void run(varo_CLI_Wrapper& a_runner)
    {
        a_runner.startProcess();
        ASSERT_TRUE(waitUntil([&] { return recorder.finished() > 0; }));
        EXPECT_EQ(a_runner.task(), nullptr);
    }
    Recorder recorder;
};

TEST_F(CliWrapper, EchoesTheCommandThenStreamsOutputAndErrorInOrder)
{
    varo_CLI_Wrapper runner(
        &recorder, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                    QStringLiteral("printf 'one\\n'; sleep 0.2; printf 'two\\n' >&2; sleep 0.2; printf 'three\\n'")});
    run(runner);
    ASSERT_GE(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events.front().kind, "started");
    EXPECT_EQ(recorder.events[1].kind, "text");
    EXPECT_EQ(recorder.events[1].text.toStdString(),
              "/bin/sh -c printf 'one\\n'; sleep 0.2; printf 'two\\n' >&2; sleep 0.2; printf 'three\\n' \n");
    EXPECT_EQ(recorder.events.back().kind, "finished");
    // Three separate writes a fifth of a second apart: at least three chunks, in order.
    EXPECT_GE(recorder.events.size(), 6u);
    EXPECT_EQ(
        recorder.output().toStdString(),
        "/bin/sh -c printf 'one\\n'; sleep 0.2; printf 'two\\n' >&2; sleep 0.2; printf 'three\\n' \none\ntwo\nthree\n");
    for (const auto& e : recorder.events)
        EXPECT_EQ(e.sender, &runner);
}

// The child has exited (a zombie not yet reaped counts) or is gone.
bool exited(pid_t a_pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(a_pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

TEST_F(CliWrapper, RunEndsAtTheEndOfTheOutputNotAtTheChildsExit)
{
    // The child leaves a grandchild on the same pipe that writes only after the child has exited.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString flag = work.filePath(QStringLiteral("go"));
    varo_CLI_Wrapper runner(
        &recorder, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                    QStringLiteral("(while [ ! -e '%1' ]; do sleep 0.05; done; echo late) & echo early").arg(flag)});
    runner.startProcess();
    ASSERT_NE(runner.task(), nullptr);
    const pid_t child = runner.task()->processId();
    ASSERT_TRUE(waitUntil([&] { return recorder.output().contains(QStringLiteral("early\n")) && exited(child); }));
    QFile go(flag);
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(waitUntil([&] { return recorder.finished() > 0; }));
    EXPECT_TRUE(recorder.output().endsWith(QStringLiteral("early\nlate\n"))) << recorder.output().toStdString();
    EXPECT_EQ(recorder.finished(), 1);
    EXPECT_EQ(recorder.events.back().kind, "finished");
    EXPECT_EQ(runner.task(), nullptr);
}

TEST_F(CliWrapper, CommandGetsDefaultSignalsThoughTheClientIgnoresSigpipe)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    varo_CLI_Wrapper runner(
        &recorder, {QStringLiteral("/bin/grep"), QStringLiteral("^Sig[IB]"), QStringLiteral("/proc/self/status")});
    run(runner);
    sigaction(SIGPIPE, &previous, nullptr);
    const QStringList lines = recorder.output().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << recorder.output().toStdString();
    for (const QString& line : lines.mid(1)) {
        bool ok = false;
        const qulonglong mask = line.section(QLatin1Char('\t'), 1).trimmed().toULongLong(&ok, 16);
        EXPECT_TRUE(ok) << line.toStdString();
        EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line.toStdString();
        if (line.startsWith(QLatin1String("SigBlk"))) {
            EXPECT_EQ(mask, 0u) << line.toStdString();
        }
    }
}

TEST_F(CliWrapper, KeepsOnlyNonEmptyTextArguments)
{
    varo_CLI_Wrapper runner(&recorder, {QStringLiteral("/bin/echo"), QString(), 42, QStringLiteral("a"), QVariant(),
                                        QStringLiteral(""), QByteArray("bytes"), QStringLiteral("b")});
    EXPECT_EQ(runner.arguments(), (QStringList{"/bin/echo", "a", "b"}));
    run(runner);
    EXPECT_EQ(recorder.output().toStdString(), "/bin/echo a b \na b\n");
}

TEST_F(CliWrapper, CharacterSplitBetweenReadsStaysWhole)
{
    // "é" is 0xC3 0xA9; the halves come a fifth of a second apart.
    varo_CLI_Wrapper runner(&recorder, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                        QStringLiteral("printf '\\303'; sleep 0.2; printf '\\251\\n'")});
    run(runner);
    EXPECT_TRUE(recorder.output().endsWith(QStringLiteral(" \n\u00e9\n"))) << recorder.output().toStdString();
}

TEST_F(CliWrapper, SilentChildAndMissingProgramStillEchoAndFinish)
{
    varo_CLI_Wrapper silent(&recorder, {QStringLiteral("/bin/true")});
    run(silent);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"started", "text", "finished"}));
    EXPECT_EQ(recorder.output().toStdString(), "/bin/true \n");

    recorder.events.clear();
    varo_CLI_Wrapper missing(&recorder, {QStringLiteral("/nonexistent/program"), QStringLiteral("-x")});
    run(missing);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"started", "text", "finished"}));
    EXPECT_EQ(recorder.output().toStdString(), "/nonexistent/program -x \n");

    recorder.events.clear();
    varo_CLI_Wrapper empty(&recorder, {QString(), 7});
    run(empty);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"started", "text", "finished"}));
    EXPECT_EQ(recorder.output().toStdString(), "\n");
}

TEST_F(CliWrapper, StartDuringARunEndsTheRunningChildFirst)
{
    varo_CLI_Wrapper runner(&recorder, {QStringLiteral("/bin/sleep"), QStringLiteral("30")});
    runner.startProcess();
    ASSERT_NE(runner.task(), nullptr);
    const qint64 first = runner.task()->processId();
    ASSERT_GT(first, 0);

    runner.startProcess();
    // The first child is gone (reaped, not only signalled) and its run ended before the new one.
    EXPECT_EQ(kill(static_cast<pid_t>(first), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"started", "text", "finished", "started", "text"}));
    ASSERT_NE(runner.task(), nullptr);
    const qint64 second = runner.task()->processId();
    EXPECT_NE(second, first);

    // Stopping ends the second one too.
    runner.stopProcess();
    EXPECT_EQ(kill(static_cast<pid_t>(second), 0), -1);
    EXPECT_EQ(recorder.finished(), 2);
    EXPECT_EQ(runner.task(), nullptr);
}

TEST_F(CliWrapper, ReleaseEndsARunningChild)
{
    qint64 pid = 0;
    {
        varo_CLI_Wrapper runner(&recorder, {QStringLiteral("/bin/sleep"), QStringLiteral("30")});
        runner.startProcess();
        ASSERT_NE(runner.task(), nullptr);
        pid = runner.task()->processId();
    }
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(recorder.finished(), 1);
}

} // namespace

// One diagnostic command (a program and fixed arguments, started without a shell) whose output
// and error output, on one pipe, stream as text to a delegate while it runs. A run ends at the
// end of the output (every writer of the pipe gone, the child's own children included), not
// when the child exits. Starting it again while a run is active ends that run first. Callbacks
// run on the thread that started it.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <sys/types.h>

#include <memory>

class QSocketNotifier;
class QTextDecoder;
class varo_CLI_Wrapper;

// The running child: its process id and the read end of its output pipe. Ending it terminates
// the child and reaps it.
class varo_CLI_Task final {
public:
    varo_CLI_Task(pid_t a_pid, int a_readFd);
    ~varo_CLI_Task();
    varo_CLI_Task(const varo_CLI_Task&) = delete;
    varo_CLI_Task& operator=(const varo_CLI_Task&) = delete;

    pid_t processId() const { return m_pid; }
    int readFd() const { return m_readFd; }

private:
    pid_t m_pid;
    int m_readFd;
};

class varo_CLI_WrapperDelegate {
public:
    // Before anything else of a run.
    virtual void processStarted(varo_CLI_Wrapper* a_sender) = 0;
    // The echoed command line, then every chunk of output.
    virtual void appendOutputWithString(const QString& a_text, varo_CLI_Wrapper* a_sender) = 0;
    // After the end of the output, or when the run is stopped.
    virtual void processFinished(varo_CLI_Wrapper* a_sender) = 0;

protected:
    ~varo_CLI_WrapperDelegate() = default;
};

class varo_CLI_Wrapper final : public QObject {
public:
    // Keeps, in their order, the elements that are texts and not empty: element 0 is the
    // program's path, the rest its arguments. The delegate is not owned.
    varo_CLI_Wrapper(varo_CLI_WrapperDelegate* a_controller, const QVariantList& a_arguments);
    ~varo_CLI_Wrapper() override;
    varo_CLI_Wrapper(const varo_CLI_Wrapper&) = delete;
    varo_CLI_Wrapper& operator=(const varo_CLI_Wrapper&) = delete;

    void startProcess();
    // Stops reading, terminates the child, forgets it, then processFinished.
    void stopProcess();

    const QStringList& arguments() const { return m_arguments; }
    // The running command; null while idle.
    varo_CLI_Task* task() const { return m_task.get(); }
    varo_CLI_WrapperDelegate* controller() const { return m_controller; }

private:
    void getData();

    varo_CLI_WrapperDelegate* m_controller;
    QStringList m_arguments;
    std::unique_ptr<varo_CLI_Task> m_task;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTextDecoder> m_decoder; // a character split between two reads stays whole
    bool m_bReleasing = false;
};

#include <deskgate/windows/varo_CLI_Wrapper.h>

#include <base/UErrorLog.h>

#include <QTextCodec>
#include <QTextDecoder>

namespace {
// A terminated child that ignores the request is killed after this long.
constexpr int kTerminateWaitMs = 2000;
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

    m_task = std::make_unique<QProcess>();
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    QProcess* task = m_task.get();
    task->setProcessChannelMode(QProcess::MergedChannels);
    task->setInputChannelMode(QProcess::ManagedInputChannel);
    QObject::connect(task, &QProcess::readyReadStandardOutput, this, [this] { getData(); });
    QObject::connect(task, &QProcess::readChannelFinished, this, [this] { endOfOutput(); });
    QObject::connect(task, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] { endOfOutput(); });
    QObject::connect(task, &QProcess::errorOccurred, this, [this](QProcess::ProcessError a_error) {
        if (a_error == QProcess::FailedToStart) {
            ULOG_FN(LOGLEVEL_ERROR, "varo_CLI_Wrapper", "%1, %2", "Command cannot be started",
                    m_arguments.value(0).toUtf8().constData());
            stopProcess();
        }
    });
    if (m_arguments.isEmpty()) {
        stopProcess();
        return;
    }
    task->start(m_arguments.first(), m_arguments.mid(1), QIODevice::ReadOnly);
}

void varo_CLI_Wrapper::getData()
{
    if (!m_task)
        return;
    const QByteArray chunk = m_task->readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    const QString text = m_decoder->toUnicode(chunk);
    if (!text.isEmpty() && m_controller != nullptr)
        m_controller->appendOutputWithString(text, this);
}

void varo_CLI_Wrapper::endOfOutput()
{
    // What arrived together with the end is handed on before the run ends.
    getData();
    stopProcess();
}

void varo_CLI_Wrapper::stopProcess()
{
    if (!m_task)
        return;
    std::unique_ptr<QProcess> task = std::move(m_task);
    QObject::disconnect(task.get(), nullptr, this, nullptr);
    if (task->state() != QProcess::NotRunning) {
        task->terminate();
        if (!task->waitForFinished(kTerminateWaitMs))
            task->kill();
        task->waitForFinished(kTerminateWaitMs);
    }
    // Called from the child object's own signals: it goes once they have returned.
    if (m_bReleasing)
        task.reset();
    else
        task.release()->deleteLater();
    m_decoder.reset();
    if (m_controller != nullptr)
        m_controller->processFinished(this);
}

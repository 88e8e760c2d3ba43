// The services' defaults: the real timer, notifications, resolver and OAuth 2.0 front end, and
// the model's ties to the application and the system.
#include <deskgate/NotificationController.h>
#include <deskgate/ProfileKey.h>
#include <deskgate/StandaloneModel.h>
#include <deskgate/TimerController.h>

#include <foundation/UApplication.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace {

class DnsResolver final : public HostResolverInterface {
public:
    void setDelegate(DoDNSResolutionProtocol* a_delegate) override { m_resolution.setDelegate(a_delegate); }
    bool startResolution(const QString& a_host, int a_operation) override
    {
        return m_resolution.startResolution(a_host, a_operation);
    }
    void stopResolution() override { m_resolution.stopResolution(); }
    bool isInProgress() const override { return m_resolution.isInProgress(); }

private:
    DoDNSResolution m_resolution;
};

} // namespace

std::unique_ptr<ControllerInterface> StandaloneModelServices::createNotificationController()
{
    return std::make_unique<NotificationController>();
}

std::unique_ptr<TimerControllerInterface> StandaloneModelServices::createTimerController()
{
    return std::make_unique<TimerController>();
}

std::unique_ptr<HostResolverInterface> StandaloneModelServices::createResolver()
{
    return std::make_unique<DnsResolver>();
}

std::shared_ptr<OAuth2Flow> StandaloneModelServices::createOAuth2Flow()
{
    return std::make_shared<OAuth2Flow>();
}

void StandaloneModelServices::terminateApplication()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::quit();
}

bool StandaloneModelServices::runCorruptedConfigurationAlert()
{
    if (foundation::UApplication::sharedApplication() == nullptr)
        return true; // nobody to ask: the damaged files cannot be used either way
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(varoLocalizedStringForKey(
        QStringLiteral(
            "Your configuration data appears to be corrupted.  Would you like to reset them to their default values?"),
        QStringLiteral("message box")));
    QPushButton* continueButton =
        alert.addButton(varoLocalizedStringForKey(QStringLiteral("Continue"), QStringLiteral("button caption")),
                        QMessageBox::AcceptRole);
    alert.addButton(varoLocalizedStringForKey(QStringLiteral("Cancel"), QStringLiteral("button caption")),
                    QMessageBox::RejectRole);
    alert.setDefaultButton(continueButton);
    alert.exec();
    return alert.clickedButton() == continueButton;
}

int64_t StandaloneModelServices::launchProgram(const std::string& a_path, const std::vector<std::string>& a_args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(a_path.c_str()));
    for (const std::string& arg : a_args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, a_path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

bool StandaloneModelServices::isProgramRunning(int64_t a_pid)
{
    int status = 0;
    pid_t result;
    do
        result = waitpid(static_cast<pid_t>(a_pid), &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

std::optional<QByteArray> StandaloneModelServices::userIdentifier(const QString& a_loginName, QString* a_error)
{
    return userIdentifierForLoginName(a_loginName, machineIdentifier(), a_error);
}

QByteArray StandaloneModelServices::machineIdentifier()
{
    return machineIdentifierFromFile();
}

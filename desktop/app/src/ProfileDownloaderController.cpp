#include <deskgate/ProfileDownloaderController.h>
#include <deskgate/StandaloneModel.h>

#include <base/UErrorLog.h>

#include <foundation/UNotificationCenter.h>

namespace {
const char* const kProfileFn = "ProfileDownloaderController";
QString key(const char* a_key)
{
    return QString::fromLatin1(a_key);
}
} // namespace

ProfileDownloaderController::ProfileDownloaderController()
{
    ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "Profile Controller, Initialized");
}

ProfileDownloaderController::~ProfileDownloaderController()
{
    if (m_downloader) {
        m_downloader->setDelegate(nullptr);
        m_downloader->cancel();
    }
}

void ProfileDownloaderController::activate(StandaloneModelProtocol* a_model)
{
    m_model = a_model;
    // What activation reports reaches the model from its loop, never inside this call.
    m_activating = true;
    postNotification({{key(ControllerStateKey), int(kProfileDownloadStarted)}});
    if (m_downloader) {
        m_downloader->cancel();
    } else {
        m_downloader = std::make_unique<ProfileDownloader>();
    }
    m_downloader->setDelegate(this);
    const std::shared_ptr<ProfileServerItem> server = m_model ? m_model->currentServer() : nullptr;
    m_downloader->download(server ? server->address() : QUrl());
    m_isActive = true;
    m_activating = false;
    ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "Profile Controller, Activated");
}

void ProfileDownloaderController::deactivate()
{
    if (m_downloader) {
        m_downloader->setDelegate(nullptr);
        m_downloader->cancel();
        m_downloader.reset();
    }
    m_isActive = false;
    ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "Profile Controller, Deactivated");
}

void ProfileDownloaderController::ProfileDownloaderSuccessful(const QUrl& a_server, std::unique_ptr<Profile> a_profile)
{
    postNotification({{key(ControllerStateKey), int(kProfileDownloaded)},
                      {key(ControllerURLKey), a_server},
                      {key(ControllerProfileKey), QVariant::fromValue(ProfileRef(std::move(a_profile)))}});
    m_isActive = false;
    ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "Profile Controller, Profile downloaded successfully");
}

void ProfileDownloaderController::ProfileDownloaderFailed(const QUrl& a_server, const NSError& a_error)
{
    postNotification({{key(ControllerStateKey), int(kProfileDownloadFailed)},
                      {key(ControllerURLKey), a_server},
                      {key(ControllerErrorKey), QVariant::fromValue(a_error)}});
    m_isActive = false;
    ULOG_FN(LOGLEVEL_ERROR, kProfileFn, "Profile Controller, Failed, %1", createString(a_error.localizedDescription()));
}

void ProfileDownloaderController::postNotification(const QVariantMap& a_info)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(key(PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const ProfileDownloaderControllerInterface*>(this), a_info),
        m_activating ? foundation::UNotificationQueue::PostASAP : foundation::UNotificationQueue::PostNow);
}

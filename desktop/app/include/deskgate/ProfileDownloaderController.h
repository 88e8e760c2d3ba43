// Fetches the current server's client profile before each logon through one ProfileDownloader and
// reports PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1: 0 started, 1 downloaded (URL and
// profile), 2 failed (URL and the downloader's error). The answers are posted at once; what
// `activate` reports, from the thread's loop at its next pass (the model is never re-entered
// from its own call). Runs on the model's thread.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/ProfileDownloader.h>

#include <memory>

class ProfileDownloaderController final : public ProfileDownloaderControllerInterface,
                                          public ProfileDownloaderProtocol {
public:
    ProfileDownloaderController();
    ~ProfileDownloaderController() override;
    ProfileDownloaderController(const ProfileDownloaderController&) = delete;
    ProfileDownloaderController& operator=(const ProfileDownloaderController&) = delete;

    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override;
    bool isActive() const override { return m_isActive; }

    ProfileDownloader* downloader() const { return m_downloader.get(); }
    void setDownloader(std::unique_ptr<ProfileDownloader> a_downloader) { m_downloader = std::move(a_downloader); }
    void postNotification(const QVariantMap& a_info);

    void ProfileDownloaderSuccessful(const QUrl& a_server, std::unique_ptr<Profile> a_profile) override;
    void ProfileDownloaderFailed(const QUrl& a_server, const NSError& a_error) override;

private:
    std::unique_ptr<ProfileDownloader> m_downloader;
    StandaloneModelProtocol* m_model = nullptr;
    bool m_isActive = false;
    bool m_activating = false;
};

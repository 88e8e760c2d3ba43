// System notifications for selected model states: errors, requests for the user's attention,
// the session's time-to-live warning and the progress of component updates. Each delivery takes
// the application's earlier notifications off the screen, so at most one is shown; logged on
// (8) and tunnel connected (15) clear them. State 38 shows the text it carries: what a stop's
// repair of a dead tunnel daemon gave. Observes STANDALONE_MODEL_NOTIFICATION_V1 while
// active, on the thread that created it.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/MultiThread.h>

#include <foundation/UUserNotificationCenter.h>

class NotificationController final : public MultiThread_Object, public ControllerInterface {
public:
    explicit NotificationController(foundation::UUserNotificationCenter& a_center =
                                        foundation::UUserNotificationCenter::defaultUserNotificationCenter());
    ~NotificationController() override;

    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override;
    bool isActive() const override { return m_isActive; }

    void processNotification(const foundation::UNotificationRef& a_notification) override;
    // a_reason (when not empty) follows the localized text on a line of its own.
    void displayNotification(const QString& a_titleKey, const QString& a_textKey, const QString& a_reason = QString());
    StandaloneModelProtocol* model() const { return m_model; }

private:
    foundation::UUserNotificationCenter& m_center;
    bool m_isActive = false;
    StandaloneModelProtocol* m_model = nullptr;
};

// The window in which the user confirms a switch to another server; its height follows the
// length of the question. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QDialog;
class QFont;
class QPushButton;
class QTextEdit;
class QWidget;
class ProfileServerItem;
class VaroClientAppDelegateInterface;

// The height the text takes wrapped at a_width in a_font, plus 15.
float heightForStringDrawing(const QString& a_string, const QFont& a_font, float a_width);

class ChangeServerPermissionController : public QObject {
public:
    static constexpr int kWindowWidth = 487;
    static constexpr int kTextWidth = 444;

    // a_controller is not owned and outlives the window.
    explicit ChangeServerPermissionController(VaroClientAppDelegateInterface* a_controller);
    ~ChangeServerPermissionController() override;

    QWidget* window() const;

    // Stores the chosen server and the question; a_autoConnect when the client mode is
    // Autoconnect.
    void setup(const QString& a_currentServer, const std::shared_ptr<ProfileServerItem>& a_newServer,
               bool a_autoConnect);
    // Lays the window out for the question, centres and shows it.
    void showWindow(QObject* a_sender);
    // A pending server goes to the delegate's changeServer and is cleared; the window hides.
    void act_Continue(QObject* a_sender);
    // Drops the pending server; the window hides.
    void act_Cancel(QObject* a_sender);

    QString displayMsg() const { return m_displayMsg; }
    std::shared_ptr<ProfileServerItem> server() const { return m_server; }
    QTextEdit* out_msgField() const { return m_msgField; }
    QWidget* out_btnView() const { return m_btnView; }
    QPushButton* continueButton() const { return m_continue; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void setWindowContents();

    VaroClientAppDelegateInterface* Controller;
    std::unique_ptr<QDialog> m_window;
    QTextEdit* m_msgField = nullptr;
    QWidget* m_btnView = nullptr;
    QPushButton* m_continue = nullptr;
    QPushButton* m_cancel = nullptr;
    QString m_displayMsg;
    std::shared_ptr<ProfileServerItem> m_server;
};

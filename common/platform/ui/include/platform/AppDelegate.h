// The proxy credentials window and the object that reacts to it.
//
// Built by authProxyDlg for one question and destroyed after it; owns its window (the fields
// and buttons are the window's children). Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLineEdit;
class QWidget;

class AppDelegate : public QObject {
public:
    // Entry fields keep at most this many characters while the user types or pastes.
    static constexpr int MaxFieldLength = 64;

    // Builds the window (not shown) asking for the credentials of the host's proxy server.
    explicit AppDelegate(const QString& a_host);
    ~AppDelegate() override;

    QWidget* window() const { return m_window.get(); }
    QLineEdit* usernameField() const { return m_usernameField; }
    QLineEdit* passwordField() const { return m_passwordField; }

    // Cuts the field's text to its first MaxFieldLength characters.
    void controlTextDidChange(QLineEdit* a_field);
    // Ok: closes the window and ends its modal run with code 0.
    void btnAcceptAction();
    // Cancel: closes the window and ends its modal run with code 1.
    void btnCancelAction();

private:
    std::unique_ptr<QWidget> m_window;
    QLineEdit* m_usernameField = nullptr;
    QLineEdit* m_passwordField = nullptr;
};

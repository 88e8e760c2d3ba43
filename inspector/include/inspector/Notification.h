// Endscope speaks through a tray icon's balloons and modal message boxes. The notifier drops a
// balloon whose title and text repeat the last one shown within its repeat window.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>

class QMenu;

int qInitResources_Resources();

namespace q7::qt {

class Notification : public QSystemTrayIcon {
    Q_OBJECT

public:
    using Clock = std::function<int64_t()>; // whole seconds since the epoch

    // The process's notifier: the first call creates it with its arguments, later calls ignore them.
    static Notification* Instance(QWidget* a_parent, long a_nRepeatWindow);
    // The icon resource for a screen's device pixel ratio.
    static QString iconResource(qreal a_ratio);

    void Notify(const QString& a_strTitle, const QString& a_strMessage, QSystemTrayIcon::MessageIcon a_icon, int a_nMs);
    void Info(const QString& a_strMessage, const QString& a_strTitle, int a_nMs);
    void Warn(const QString& a_strMessage, const QString& a_strTitle, int a_nMs);
    void Err(const QString& a_strMessage, const QString& a_strTitle, int a_nMs);

    void setClock(Clock a_clock) { m_clock = std::move(a_clock); }
    const QString& iconName() const { return m_iconName; }
    QMenu* menu() const { return m_menu; }

signals:
    // A balloon was shown (not dropped).
    void shown(const QString& a_strTitle, const QString& a_strMessage);

public slots:
    void CatchQuit();

private:
    Notification(QWidget* a_parent, long a_nRepeatWindow);

    QString m_lastMessage;
    QString m_lastTitle;
    int64_t m_nRepeatWindow;
    int64_t m_nLastShown = 0;
    Clock m_clock;
    QMenu* m_menu = nullptr;
    QString m_iconName;
};

class MessageBox : public QMessageBox {
    Q_OBJECT

public:
    explicit MessageBox(QWidget* a_parent);
};

// The code of the button that closed the box: OK 0x400, Cancel 0x400000 (Question only).
int showDialog(QMessageBox::Icon a_icon, const QString& a_strText);
int showInfoDialog(const QString& a_strText);
int showErrDialog(const QString& a_strText);
int showWarnDialog(const QString& a_strText);
int showQuestionDialog(const QString& a_strText);

} // namespace q7::qt

#include "inspector/Notification.h"

#include <inspector/LaunchParams.h>

#include <base/UErrorLog.h>

#include "inspector/TrustDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <ctime>

namespace q7::qt {

namespace {
QString TrO(const char* a_psz)
{
    return QCoreApplication::translate("QObject", a_psz);
}
Notification* g_pNotification = nullptr;
} // namespace

QString Notification::iconResource(qreal a_ratio)
{
    return a_ratio >= 2.0 ? ":/TrayIcon_mac@2x" : ":/TrayIcon_mac";
}

Notification* Notification::Instance(QWidget* a_parent, long a_nRepeatWindow)
{
    if (g_pNotification != nullptr)
        return g_pNotification;
    // Kept for the process's lifetime.
    g_pNotification = new Notification(a_parent, a_nRepeatWindow);
    auto* menu = new QMenu(a_parent);
    QAction* quit = menu->addAction(TrO("Quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    QObject::connect(quit, &QAction::triggered, g_pNotification, &Notification::CatchQuit);
    g_pNotification->m_menu = menu;
    g_pNotification->setContextMenu(menu);
    qInitResources_Resources();
    QScreen* screen = QGuiApplication::primaryScreen();
    g_pNotification->m_iconName = iconResource(screen != nullptr ? screen->devicePixelRatio() : 1.0);
    g_pNotification->setIcon(QIcon(g_pNotification->m_iconName));
    g_pNotification->show();
    return g_pNotification;
}

Notification::Notification(QWidget* a_parent, long a_nRepeatWindow)
    : QSystemTrayIcon(a_parent), m_nRepeatWindow(a_nRepeatWindow)
{
}

void Notification::Notify(const QString& a_strTitle, const QString& a_strMessage, QSystemTrayIcon::MessageIcon a_icon,
                          int a_nMs)
{
    if (!QSystemTrayIcon::supportsMessages() || a_strMessage.isEmpty())
        return;
    const int64_t now = m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
    if (a_strMessage == m_lastMessage && a_strTitle == m_lastTitle && now - m_nLastShown <= m_nRepeatWindow) {
        ULOG(48, "Tray message repeated within %1 s, not shown again", static_cast<int>(m_nRepeatWindow));
        return;
    }
    m_lastTitle = a_strTitle;
    m_lastMessage = a_strMessage;
    m_nLastShown = now;
    showMessage(a_strTitle, a_strMessage, a_icon, a_nMs);
    ULOG(48, "Tray message shown", createString(a_strMessage));
    emit shown(a_strTitle, a_strMessage);
}

void Notification::Info(const QString& a_strMessage, const QString& a_strTitle, int a_nMs)
{
    Notify(a_strTitle.isEmpty() ? QString(kApplicationName) + TrO(" - Information") : a_strTitle, a_strMessage,
           QSystemTrayIcon::Information, a_nMs);
}
void Notification::Warn(const QString& a_strMessage, const QString& a_strTitle, int a_nMs)
{
    Notify(a_strTitle.isEmpty() ? QString(kApplicationName) + TrO(" - Warning") : a_strTitle, a_strMessage,
           QSystemTrayIcon::Warning, a_nMs);
}
void Notification::Err(const QString& a_strMessage, const QString& a_strTitle, int a_nMs)
{
    Notify(a_strTitle.isEmpty() ? QString(kApplicationName) + TrO(" - Error") : a_strTitle, a_strMessage,
           QSystemTrayIcon::Critical, a_nMs);
}

void Notification::CatchQuit()
{
    // Without a parent nobody would receive the close event: Quit then ends the application.
    if (QObject* p = parent()) {
        QCloseEvent close;
        QCoreApplication::sendEvent(p, &close);
    } else {
        QCoreApplication::quit();
    }
}

MessageBox::MessageBox(QWidget* a_parent) : QMessageBox(a_parent)
{
    setWindowTitle(kApplicationName);
    setTextFormat(Qt::RichText);
}

int showDialog(QMessageBox::Icon a_icon, const QString& a_strText)
{
    MessageBox box(nullptr);
    box.setText(a_strText);
    box.setStandardButtons(a_icon == QMessageBox::Question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setIcon(a_icon);
    return box.exec();
}

int showInfoDialog(const QString& a_strText)
{
    return showDialog(QMessageBox::Information, a_strText);
}
int showErrDialog(const QString& a_strText)
{
    return showDialog(QMessageBox::Critical, a_strText);
}
int showWarnDialog(const QString& a_strText)
{
    return showDialog(QMessageBox::Warning, a_strText);
}
int showQuestionDialog(const QString& a_strText)
{
    return showDialog(QMessageBox::Question, a_strText);
}

} // namespace q7::qt

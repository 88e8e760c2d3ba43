#include <platform/authProxyDlg.h>

#include <platform/AppDelegate.h>

#include <foundation/UApplication.h>

#include <QLineEdit>
#include <QString>

int authProxyDlg(const char* a_host, CFStringRef* a_user, CFStringRef* a_password)
{
    if (!a_user || !a_password)
        return -2;
    foundation::UApplication* app = foundation::UApplication::sharedApplication();
    if (!app)
        return -1; // this process cannot show windows: as if the user had cancelled

    AppDelegate delegate(QString::fromLocal8Bit(a_host ? a_host : ""));
    if (app->runModalForWindow(delegate.window()) != 0)
        return -1;

    const QByteArray user = delegate.usernameField()->text().toUtf8();
    const QByteArray password = delegate.passwordField()->text().toUtf8();
    *a_user = CFStringCreateWithCString(kCFAllocatorDefault, user.constData(), kCFStringEncodingUTF8);
    *a_password = CFStringCreateWithCString(kCFAllocatorDefault, password.constData(), kCFStringEncodingUTF8);
    return 0;
}

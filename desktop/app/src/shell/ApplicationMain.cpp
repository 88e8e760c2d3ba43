#include <deskgate/shell/ApplicationMain.h>

#include <foundation/UApplication.h>

#include <QApplication>

int deskgateApplicationMain(int, char**)
{
    if (foundation::UApplication::sharedApplication() == nullptr)
        return 1;
    return QApplication::exec();
}

#include <deskgate/windows/WindowSupport.h>

#include <deskgate/StandaloneModel.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void centreWindow(QWidget* a_window)
{
    const QScreen* screen = a_window->screen() != nullptr ? a_window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = a_window->frameGeometry().size();
    a_window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 3);
}

QString clientCustomizationValue(const StandaloneModel* a_model, const QString& a_name)
{
    if (a_model == nullptr)
        return {};
    const auto profile = a_model->_clientProfile();
    if (!profile)
        return {};
    const ProfileXmlElement customization = profile->customization.load();
    if (!customization)
        return {};
    const ProfileXmlElement element = customization.firstChild(a_name);
    return element ? element.stringValue() : QString();
}

#include <deskgate/windows/BundleImage.h>

#include <foundation/UBundle.h>

QPixmap varoBundleImage(const QString& a_name)
{
    if (a_name.isEmpty() || a_name.contains(QLatin1Char('/')) || a_name == QLatin1String("..") ||
        a_name == QLatin1String("."))
        return {};
    QPixmap image;
    image.load(foundation::UBundle::mainBundle().bundlePath() + QStringLiteral("/Contents/Resources/") + a_name);
    return image;
}

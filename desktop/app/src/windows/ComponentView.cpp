#include <deskgate/windows/ComponentView.h>

#include <deskgate/windows/ViewTag.h>

#include <desktop/UserPreference.h>
#include <foundation/UBundle.h>

#include <QFileInfo>
#include <QLabel>

varo_ComponentView::varo_ComponentView(QWidget* a_parent) : QWidget(a_parent) {}

bool varo_ComponentView::initWithPath(const QString& a_path)
{
    if (a_path.isEmpty() || !QFileInfo::exists(a_path))
        return false;
    m_componentRootPath = a_path;
    const QVariantMap info = foundation::UBundle(a_path).infoDictionary();
    m_componentName = info.value(QStringLiteral("CFBundleExecutable")).toString();
    m_componentVersion = info.value(QStringLiteral("CFBundleVersion")).toString();
    if (auto* label = qobject_cast<QLabel*>(viewWithTag(this, 1))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QStringLiteral("%1 %2\n%3 %4")
                           .arg(varoLocalizedStringForKey(QStringLiteral("Name:")), m_componentName,
                                varoLocalizedStringForKey(QStringLiteral("Version:")), m_componentVersion));
    }
    return true;
}

#include <deskgate/windows/ViewTag.h>

#include <QVariant>
#include <QWidget>

namespace {
constexpr char kTagProperty[] = "varoViewTag";
}

void setViewTag(QWidget* a_view, int a_tag)
{
    a_view->setProperty(kTagProperty, a_tag);
}

int viewTag(const QWidget* a_view)
{
    return a_view->property(kTagProperty).toInt();
}

QWidget* viewWithTag(QWidget* a_root, int a_tag)
{
    if (a_root == nullptr)
        return nullptr;
    if (viewTag(a_root) == a_tag)
        return a_root;
    for (QWidget* child : a_root->findChildren<QWidget*>())
        if (viewTag(child) == a_tag)
            return child;
    return nullptr;
}

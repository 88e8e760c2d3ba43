#include <deskgate/windows/LinkTextField.h>

LinkTextField::LinkTextField(QWidget* a_parent) : QLabel(a_parent)
{
    setAttribute(Qt::WA_Hover);
}

void LinkTextField::enterEvent(QEvent* a_event)
{
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(a_event);
}

void LinkTextField::leaveEvent(QEvent* a_event)
{
    setCursor(Qt::ArrowCursor);
    QLabel::leaveEvent(a_event);
}

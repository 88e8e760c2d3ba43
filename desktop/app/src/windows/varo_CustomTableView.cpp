#include <deskgate/windows/varo_CustomTableView.h>

#include <deskgate/windows/varo_LogWindowController.h>

#include <QKeyEvent>

varo_CustomTableView::varo_CustomTableView(QWidget* a_parent) : QTableView(a_parent) {}

bool varo_CustomTableView::isCopyKey(const QKeyEvent* a_event)
{
    const Qt::KeyboardModifiers other =
        Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier | Qt::GroupSwitchModifier;
    return a_event != nullptr && (a_event->modifiers() & Qt::ControlModifier) && !(a_event->modifiers() & other) &&
           a_event->key() == Qt::Key_C;
}

bool varo_CustomTableView::performKeyEquivalent(const QKeyEvent* a_event)
{
    if (!isCopyKey(a_event) || m_windowController == nullptr)
        return false;
    m_windowController->copy(this);
    return true;
}

bool varo_CustomTableView::event(QEvent* a_event)
{
    // The copy key belongs to the table before any shortcut of the window or the application.
    if (a_event->type() == QEvent::ShortcutOverride && m_windowController != nullptr &&
        isCopyKey(static_cast<QKeyEvent*>(a_event))) {
        a_event->accept();
        return true;
    }
    return QTableView::event(a_event);
}

void varo_CustomTableView::keyPressEvent(QKeyEvent* a_event)
{
    if (performKeyEquivalent(a_event)) {
        a_event->accept();
        return;
    }
    QTableView::keyPressEvent(a_event);
}

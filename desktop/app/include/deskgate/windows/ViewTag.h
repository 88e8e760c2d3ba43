// Views that windows built in code find by number, as window descriptions number theirs.
#pragma once

class QWidget;

void setViewTag(QWidget* a_view, int a_tag);
// The view's number; 0 when it has none.
int viewTag(const QWidget* a_view);
// The first view below a_root (a_root itself included) that carries the number; null when none.
QWidget* viewWithTag(QWidget* a_root, int a_tag);

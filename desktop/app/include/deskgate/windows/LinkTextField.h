// A text field for links: the pointing hand while the mouse is over it, the arrow once it left.
#pragma once

#include <QLabel>

class LinkTextField : public QLabel {
public:
    explicit LinkTextField(QWidget* a_parent = nullptr);

protected:
    void enterEvent(QEvent* a_event) override;
    void leaveEvent(QEvent* a_event) override;
};

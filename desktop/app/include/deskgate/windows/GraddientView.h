// The translucent white background of the logon and message views: opaque towards the top,
// nearly clear at the bottom. It paints over whatever lies behind it.
#pragma once

#include <QWidget>

class GraddientView : public QWidget {
public:
    explicit GraddientView(QWidget* a_parent = nullptr);

protected:
    void paintEvent(QPaintEvent* a_event) override;
    // Draws the gradient over the whole view.
    void drawBackground();
};

#include <deskgate/windows/GraddientView.h>

#include <QLinearGradient>
#include <QPainter>

GraddientView::GraddientView(QWidget* a_parent) : QWidget(a_parent) {}

void GraddientView::paintEvent(QPaintEvent*)
{
    drawBackground();
}

void GraddientView::drawBackground()
{
    QPainter painter(this);
    // Top to bottom: white at 0.8 fading to 0.1.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.8));
    gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0.1));
    painter.fillRect(QRect(0, 0, width(), height()), gradient);
}

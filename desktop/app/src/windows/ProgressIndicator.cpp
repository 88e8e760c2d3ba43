#include <deskgate/windows/ProgressIndicator.h>

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kSpokes = 12;
constexpr int kStepMilliseconds = 80;
}

ProgressIndicator::ProgressIndicator(QWidget* a_parent) : QWidget(a_parent), m_timer(std::make_unique<QTimer>())
{
    m_timer->setInterval(kStepMilliseconds);
    QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
    hide();
}

ProgressIndicator::~ProgressIndicator() = default;

void ProgressIndicator::startAnimation()
{
    m_timer->start();
    show();
}

void ProgressIndicator::stopAnimation()
{
    m_timer->stop();
    hide();
}

bool ProgressIndicator::isAnimating() const
{
    return m_timer->isActive();
}

void ProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(std::max<qreal>(1.5, side / 12));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The newest spoke darkest, the others fading behind it.
        QColor color = pen.color();
        color.setAlphaF(1.0 - qreal((m_step - i + kSpokes) % kSpokes) / kSpokes * 0.85);
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        painter.drawLine(QPointF(0, -side / 4), QPointF(0, -side / 2 + pen.widthF()));
        painter.restore();
    }
}

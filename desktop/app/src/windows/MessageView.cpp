#include <deskgate/windows/MessageView.h>

#include <deskgate/windows/ProgressIndicator.h>

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include <cmath>

namespace {

constexpr int kButtonWidth = 130;
constexpr int kButtonHeight = 32;
constexpr int kButtonBottom = 20;
constexpr int kSpinnerSide = 32;

// A rectangle given from the view's lower left, in the view's (upper-left) coordinates.
QRect fromLowerLeft(int a_viewHeight, double a_x, double a_y, double a_width, double a_height)
{
    return QRect(int(std::lround(a_x)), int(std::lround(a_viewHeight - a_y - a_height)), int(std::lround(a_width)),
                 int(std::lround(a_height)));
}

} // namespace

MessageView::MessageView(const QRect& a_frame, QWidget* a_parent)
    : GraddientView(a_parent), m_txtField(new QLabel(this)), m_btnOne(new QPushButton(QStringLiteral("Cancel"), this)),
      m_btnTwo(new QPushButton(QStringLiteral("Continue"), this)), m_progressBar(new ProgressIndicator(this))
{
    setGeometry(a_frame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QRect provisional(10, 10, 10, 10);

    m_txtField->setGeometry(provisional);
    m_txtField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_txtField->setWordWrap(true);
    m_txtField->setTextFormat(Qt::PlainText);
    m_txtField->setTextInteractionFlags(Qt::NoTextInteraction);
    m_txtField->setAutoFillBackground(false);
    QFont font(QStringLiteral("Lucida Grande"));
    font.setPointSize(14);
    m_txtField->setFont(font);

    for (QPushButton* button : {m_btnOne, m_btnTwo}) {
        button->setGeometry(provisional);
        button->setAutoDefault(false);
    }
    QObject::connect(m_btnOne, &QPushButton::clicked, this, [this] { oneClick(); });
    QObject::connect(m_btnTwo, &QPushButton::clicked, this, [this] { twoClick(); });

    m_progressBar->setGeometry(provisional);
    m_progressBar->stopAnimation();
    layoutSubviews();
    if (parentWidget() != nullptr) {
        m_watchedParent = parentWidget();
        m_watchedParent->installEventFilter(this);
    }
}

void MessageView::configureView(const QString& a_text, const QString& a_btnOneCaption, const QString& a_btnTwoCaption,
                                MessageViewDelegate* a_delegate, const QVariant& a_userInfo)
{
    m_txtField->setText(a_text);
    m_btnOne->setText(a_btnOneCaption);
    m_btnTwo->setText(a_btnTwoCaption);
    m_delegate = a_delegate;
    m_userInfo = a_userInfo;
    layoutSubviews();
    update();
}

MessageView* MessageView::prepareView(const QString& a_text, const QString& a_btnOneCaption,
                                      const QString& a_btnTwoCaption, MessageViewDelegate* a_delegate,
                                      const QVariant& a_userInfo)
{
    configureView(a_text, a_btnOneCaption, a_btnTwoCaption, a_delegate, a_userInfo);
    m_progressBar->stopAnimation();
    return this;
}

MessageView* MessageView::prepareViewWithProgressBar(const QString& a_text, const QString& a_btnOneCaption,
                                                     const QString& a_btnTwoCaption, MessageViewDelegate* a_delegate,
                                                     const QVariant& a_userInfo)
{
    configureView(a_text, a_btnOneCaption, a_btnTwoCaption, a_delegate, a_userInfo);
    m_progressBar->startAnimation();
    return this;
}

void MessageView::oneClick()
{
    if (m_delegate != nullptr)
        m_delegate->messageViewFirstClick(m_userInfo);
}

void MessageView::twoClick()
{
    if (m_delegate != nullptr)
        m_delegate->messageViewSecondClick(m_userInfo);
}

void MessageView::layoutSubviews()
{
    const double w = width();
    const int h = height();
    m_txtField->setGeometry(fromLowerLeft(h, 17, 90, w - 34, h - 120));
    const bool one = !m_btnOne->text().isEmpty();
    const bool two = !m_btnTwo->text().isEmpty();
    if (one && two) {
        m_btnOne->setGeometry(fromLowerLeft(h, w / 5, kButtonBottom, kButtonWidth, kButtonHeight));
        m_btnTwo->setGeometry(fromLowerLeft(h, w - w / 5 - kButtonWidth, kButtonBottom, kButtonWidth, kButtonHeight));
        m_btnOne->show();
        m_btnTwo->show();
    } else if (one) {
        m_btnOne->setGeometry(fromLowerLeft(h, w / 2 - kButtonWidth / 2.0, kButtonBottom, kButtonWidth, kButtonHeight));
        m_btnOne->show();
        m_btnTwo->hide();
    } else {
        // Without a first caption there is no button, whatever the second says.
        m_btnOne->hide();
        m_btnTwo->hide();
    }
    m_progressBar->setGeometry(fromLowerLeft(h, w / 2 - kSpinnerSide / 2.0, h / 2.0, kSpinnerSide, kSpinnerSide));
}

void MessageView::paintEvent(QPaintEvent*)
{
    // Titles may have changed behind the view's back; unchanged frames cost nothing.
    layoutSubviews();
    drawBackground();
}

void MessageView::resizeEvent(QResizeEvent* a_event)
{
    GraddientView::resizeEvent(a_event);
    layoutSubviews();
}

bool MessageView::event(QEvent* a_event)
{
    if (a_event->type() == QEvent::ParentChange) {
        if (m_watchedParent != nullptr)
            m_watchedParent->removeEventFilter(this);
        m_watchedParent = parentWidget();
        if (m_watchedParent != nullptr)
            m_watchedParent->installEventFilter(this);
    }
    return GraddientView::event(a_event);
}

bool MessageView::eventFilter(QObject* a_watched, QEvent* a_event)
{
    if (a_watched == m_watchedParent && a_event->type() == QEvent::Resize && m_watchedParent->layout() == nullptr) {
        const auto* resize = static_cast<QResizeEvent*>(a_event);
        if (resize->oldSize().isValid())
            this->resize(size() + (resize->size() - resize->oldSize()));
    }
    return GraddientView::eventFilter(a_watched, a_event);
}

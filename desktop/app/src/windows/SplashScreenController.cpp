#include <deskgate/windows/SplashScreenController.h>

#include <deskgate/shell/AppDelegate.h>
#include <deskgate/windows/BundleImage.h>
#include <deskgate/windows/ViewTag.h>

#include <desktop/UserPreference.h>
#include <foundation/UTimer.h>

#include <QLabel>
#include <QPropertyAnimation>
#include <QWidget>

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 300;

QLabel* addLabel(QWidget* a_parent, int a_tag, const QRect& a_frame)
{
    auto* label = new QLabel(a_parent);
    setViewTag(label, a_tag);
    label->setGeometry(a_frame);
    label->setTextFormat(Qt::PlainText);
    label->setScaledContents(true);
    return label;
}

// The information dictionary's icon file; the platform's icons may be named without extension.
QString applicationIconName()
{
    QString name = varoMainBundleElement(QStringLiteral("CFBundleIconFile"));
    if (name.isEmpty() || name == QLatin1String("0"))
        return {};
    if (!name.contains(QLatin1Char('.')))
        name += QStringLiteral(".icns");
    return name;
}

} // namespace

varo_SplashScreenController::varo_SplashScreenController(VaroClientAppDelegateInterface* a_controller)
    : varo_StartupScreenController(a_controller, QStringLiteral("SplashScreen"))
{
}

varo_SplashScreenController::~varo_SplashScreenController() = default;

void varo_SplashScreenController::windowDidLoad()
{
    QWidget* content = window();
    content->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    content->resize(kWidth, kHeight);
    content->setAutoFillBackground(true);

    addLabel(content, 1005, QRect(20, 20, 128, 128))
        ->setPixmap(varoBundleImage(QStringLiteral("SplashScreenIcon.png")));
    addLabel(content, 1006, QRect(168, 30, 252, 48))->setPixmap(varoBundleImage(QStringLiteral("ProductName.png")));
    addLabel(content, 1007, QRect(168, 86, 252, 20));
    addLabel(content, 1008, QRect(20, 168, 64, 64))->setPixmap(varoBundleImage(applicationIconName()));
    QLabel* about = addLabel(content, 1009, QRect(104, 168, 316, 110));
    about->setScaledContents(false);
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    createSplashScreen();
}

void varo_SplashScreenController::createSplashScreen()
{
    QWidget* content = window();
    static_cast<QLabel*>(viewWithTag(content, 1007))
        ->setText(varoLocalizedStringForKey(QStringLiteral("Version"), QStringLiteral("about box")) + QLatin1Char(' ') +
                  varoMainBundleElement(QStringLiteral("CFBundleVersion")));
    static_cast<QLabel*>(viewWithTag(content, 1009))
        ->setText(varoMainBundleElement(QStringLiteral("NSHumanReadableCopyright")));
}

void varo_SplashScreenController::showWindow(QObject* a_sender)
{
    varo_StartupScreenController::showWindow(a_sender);
    m_lifespanTimer = foundation::UTimer::scheduledTimer(kLifespanSeconds, false, [this] { lifeSpanCompleted(); });
}

void varo_SplashScreenController::lifeSpanCompleted()
{
    if (m_ending)
        return;
    m_ending = true;
    if (m_lifespanTimer)
        m_lifespanTimer->invalidate();
    if (Controller != nullptr)
        Controller->setShowStatusBarIcon(true);
    const QRect target = Controller != nullptr ? Controller->getMenuBarIconOnScreenLocation() : QRect();
    if (target.isEmpty() || !window()->isVisible()) {
        varo_StartupScreenController::lifeSpanCompleted();
        return;
    }
    // The window shrinks into the icon; the screen ends once it got there.
    // The window owns the animation: the delegate may release this controller when it ends.
    auto* shrink = new QPropertyAnimation(window(), "geometry", window());
    shrink->setDuration(kShrinkMilliseconds);
    shrink->setStartValue(window()->geometry());
    shrink->setEndValue(target);
    QObject::connect(shrink, &QPropertyAnimation::finished, this,
                     [this] { varo_StartupScreenController::lifeSpanCompleted(); });
    shrink->start();
}

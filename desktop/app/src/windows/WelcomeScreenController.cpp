#include <deskgate/windows/WelcomeScreenController.h>

#include <deskgate/windows/BundleImage.h>
#include <deskgate/windows/LinkTextField.h>
#include <deskgate/windows/ViewTag.h>

#include <desktop/UserPreference.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace {

constexpr char kComment[] = "welcome screen";
// The release the welcome text introduces.
constexpr char kWelcomeVersion[] = "7.1.9";
constexpr int kWidth = 600;
constexpr int kHeight = 420;

QLabel* addLabel(QWidget* a_parent, int a_tag, const QRect& a_frame)
{
    auto* label = new QLabel(a_parent);
    setViewTag(label, a_tag);
    label->setGeometry(a_frame);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* addImage(QWidget* a_parent, int a_tag, const QRect& a_frame, const QString& a_image)
{
    QLabel* label = addLabel(a_parent, a_tag, a_frame);
    label->setScaledContents(true);
    label->setPixmap(varoBundleImage(a_image));
    return label;
}

} // namespace

varo_WelcomeScreenController::varo_WelcomeScreenController(VaroClientAppDelegateInterface* a_controller)
    : varo_StartupScreenController(a_controller, QStringLiteral("WelcomeScreen"))
{
}

void varo_WelcomeScreenController::windowDidLoad()
{
    QWidget* content = window();
    content->setFixedSize(kWidth, kHeight);
    content->setWindowTitle(varoLocalizedStringForKey(QStringLiteral("Welcome"), QString::fromLatin1(kComment)));

    addImage(content, 1005, QRect(20, 20, 128, 128), QStringLiteral("SplashScreenIcon.png"));
    addImage(content, 1006, QRect(168, 24, 300, 48), QStringLiteral("ProductName.png"));
    addLabel(content, 1007, QRect(168, 76, 412, 20));
    QLabel* welcome = addLabel(content, 1010, QRect(168, 104, 412, 32));
    QFont heading = welcome->font();
    heading.setPointSize(heading.pointSize() + 6);
    heading.setBold(true);
    welcome->setFont(heading);
    QLabel* text = addLabel(content, 1011, QRect(20, 164, 560, 100));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_helpGuideURL = new LinkTextField(content);
    setViewTag(m_helpGuideURL, 1012);
    m_helpGuideURL->setGeometry(20, 270, 560, 22);

    QLabel* about = addLabel(content, 1009, QRect(20, 300, 560, 44));
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = about->font();
    small.setPointSize(std::max(small.pointSize() - 2, 7));
    about->setFont(small);

    m_doNotShowOnStart = new QCheckBox(content);
    m_doNotShowOnStart->setGeometry(20, 374, 400, 24);
    QObject::connect(m_doNotShowOnStart, &QCheckBox::clicked, this,
                     [this] { act_DoNotShowOnStart(m_doNotShowOnStart); });

    m_continue = new QPushButton(content);
    m_continue->setGeometry(480, 368, 100, 32);
    m_continue->setDefault(true);
    QObject::connect(m_continue, &QPushButton::clicked, this, [this] { act_Continue(m_continue); });

    createWelcomeScreen();
}

void varo_WelcomeScreenController::createWelcomeScreen()
{
    QWidget* content = window();
    const QString comment = QString::fromLatin1(kComment);
    const QString version = varoLocalizedStringForKey(QStringLiteral("Version"), comment) + QLatin1Char(' ') +
                            varoMainBundleElement(QStringLiteral("CFBundleVersion"));
    static_cast<QLabel*>(viewWithTag(content, 1007))->setText(version);
    static_cast<QLabel*>(viewWithTag(content, 1009))
        ->setText(varoMainBundleElement(QStringLiteral("NSHumanReadableCopyright")));
    static_cast<QLabel*>(viewWithTag(content, 1010))
        ->setText(varoLocalizedStringForKey(QStringLiteral("Welcome"), comment));
    QString welcome = varoLocalizedStringForKey(
        QStringLiteral("Deskgate establishes secure communications to applications and networks. The newly designed "
                       "Varo Client %@ includes an enhanced user experience, seamless secure connectivity, status "
                       "notifications, and much more. Click the link below to view the Quick Access Guide for "
                       "additional information"),
        comment);
    welcome.replace(QLatin1String("%@"), QString::fromLatin1(kWelcomeVersion));
    static_cast<QLabel*>(viewWithTag(content, 1011))->setText(welcome);
    m_helpGuideURL->setText(varoLocalizedStringForKey(QStringLiteral("Click here to view more details"), comment));

    m_doNotShowOnStart->setText(
        varoLocalizedStringForKey(QStringLiteral("Do not show this welcome screen on start"), comment));
    m_continue->setText(varoLocalizedStringForKey(QStringLiteral("Continue"), comment));
    // Fitted to its title, the button keeps its right side, unless that pushes it off the left.
    const QRect before = m_continue->geometry();
    const int fitted = m_continue->sizeHint().width();
    const int left = before.x() - (fitted - before.width());
    m_continue->setGeometry(left > 0 ? left : before.x(), before.y(), fitted, before.height());

    createAnchorURL();
}

void varo_WelcomeScreenController::createAnchorURL()
{
    const QString anchor = varoMainBundleElement(QStringLiteral("CFAppleHelpAnchor"));
    m_helpGuideURL->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_helpGuideURL->setTextFormat(Qt::RichText);
    m_helpGuideURL->setOpenExternalLinks(true);
    const QString target = QUrl(anchor).toString(QUrl::FullyEncoded).toHtmlEscaped();
    m_helpGuideURL->setText(QStringLiteral("<a href=\"%1\" style=\"color: blue; text-decoration: underline\">%2</a>")
                                .arg(target, m_helpGuideURL->text().toHtmlEscaped()));
}

void varo_WelcomeScreenController::showWindow(QObject* a_sender)
{
    varo_StartupScreenController::showWindow(a_sender);
    doNotShowWelcomeScreenOnStart();
}

void varo_WelcomeScreenController::act_Continue(QObject*)
{
    lifeSpanCompleted();
}

void varo_WelcomeScreenController::act_DoNotShowOnStart(QObject*)
{
    doNotShowWelcomeScreenOnStart();
}

void varo_WelcomeScreenController::doNotShowWelcomeScreenOnStart()
{
    window();
    UserPreference::setPreferenceForKey(QString::fromLatin1(kPrefDoNotShowWelcomeScreenOnStart),
                                        m_doNotShowOnStart->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

QPushButton* varo_WelcomeScreenController::out_Continue() const
{
    window();
    return m_continue;
}

QCheckBox* varo_WelcomeScreenController::out_DoNotShowOnStart() const
{
    window();
    return m_doNotShowOnStart;
}

LinkTextField* varo_WelcomeScreenController::out_HelpGuideURL() const
{
    window();
    return m_helpGuideURL;
}

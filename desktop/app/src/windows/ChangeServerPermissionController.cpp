#include <deskgate/windows/ChangeServerPermissionController.h>

#include <deskgate/shell/AppDelegate.h>

#include <desktop/Profile.h>
#include <desktop/UserPreference.h>

#include <QAbstractTextDocumentLayout>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <cfloat>
#include <cmath>

namespace {

constexpr int kTextLeft = 20;
constexpr int kTopMargin = 20;
constexpr int kButtonViewHeight = 60;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 32;
constexpr float kExtraHeight = 15;

// The two placeholders filled in order; the texts are not read as formats themselves.
QString fillPlaceholders(const QString& a_format, const QString& a_first, const QString& a_second)
{
    QString result;
    int from = 0;
    int filled = 0;
    for (int at = a_format.indexOf(QLatin1String("%@")); at >= 0 && filled < 2;
         at = a_format.indexOf(QLatin1String("%@"), from)) {
        result += a_format.mid(from, at - from);
        result += filled++ == 0 ? a_first : a_second;
        from = at + 2;
    }
    result += a_format.mid(from);
    return result;
}

// Wrapped at word boundaries, inside a word when one is wider than the field.
void configureWrapping(QTextDocument& a_document, const QFont& a_font)
{
    a_document.setDefaultFont(a_font);
    a_document.setDocumentMargin(0);
    QTextOption option = a_document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    a_document.setDefaultTextOption(option);
}

} // namespace

float heightForStringDrawing(const QString& a_string, const QFont& a_font, float a_width)
{
    QTextDocument document;
    configureWrapping(document, a_font);
    document.setTextWidth(a_width > 0 ? a_width : 0);
    document.setPlainText(a_string);
    return float(document.documentLayout()->documentSize().height()) + kExtraHeight;
}

ChangeServerPermissionController::ChangeServerPermissionController(VaroClientAppDelegateInterface* a_controller)
    : Controller(a_controller), m_window(std::make_unique<QDialog>())
{
    // Escape and the title bar's close button cancel, Return continues.
    QObject::connect(m_window.get(), &QDialog::rejected, this, [this] { act_Cancel(nullptr); });
    m_window->setObjectName(QStringLiteral("ChangeServerPermission"));
    m_window->setWindowTitle(varoLocalizedStringForKey(QStringLiteral("Change Server"), QStringLiteral("message box")));

    m_msgField = new QTextEdit(m_window.get());
    m_msgField->setReadOnly(true);
    m_msgField->setFrameShape(QFrame::NoFrame);
    m_msgField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_msgField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_msgField->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_msgField->setLineWrapMode(QTextEdit::WidgetWidth);
    m_msgField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_msgField->viewport()->setAutoFillBackground(false);
    m_msgField->setAutoFillBackground(false);
    m_msgField->setFocusPolicy(Qt::NoFocus);
    m_msgField->document()->setDocumentMargin(0);

    m_btnView = new QWidget(m_window.get());
    m_btnView->resize(kWindowWidth, kButtonViewHeight);
    m_continue = new QPushButton(varoLocalizedStringForKey(QStringLiteral("Continue"), QStringLiteral("message box")),
                                 m_btnView);
    m_cancel =
        new QPushButton(varoLocalizedStringForKey(QStringLiteral("Cancel"), QStringLiteral("message box")), m_btnView);
    const int top = (kButtonViewHeight - kButtonHeight) / 2;
    m_continue->setGeometry(kWindowWidth - kTextLeft - kButtonWidth, top, kButtonWidth, kButtonHeight);
    m_cancel->setGeometry(kWindowWidth - kTextLeft - 2 * kButtonWidth - 8, top, kButtonWidth, kButtonHeight);
    m_continue->setDefault(true);
    QObject::connect(m_continue, &QPushButton::clicked, this, [this] { act_Continue(m_continue); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { act_Cancel(m_cancel); });
}

ChangeServerPermissionController::~ChangeServerPermissionController() = default;

QWidget* ChangeServerPermissionController::window() const
{
    return m_window.get();
}

void ChangeServerPermissionController::setup(const QString& a_currentServer,
                                             const std::shared_ptr<ProfileServerItem>& a_newServer, bool a_autoConnect)
{
    m_server = a_newServer;
    const QString format =
        a_autoConnect ? QStringLiteral("Do you want to change current server ('%@') to '%@'?")
                      : QStringLiteral("Do you want to disconnect from server '%@' and connect to server '%@'?");
    m_displayMsg = fillPlaceholders(varoLocalizedStringForKey(format, QStringLiteral("message box")), a_currentServer,
                                    a_newServer ? a_newServer->stringRepresentation() : QString());
}

void ChangeServerPermissionController::setWindowContents()
{
    // Without a new question the window keeps the last layout.
    if (m_displayMsg.isNull())
        return;
    const int textHeight = int(std::ceil(heightForStringDrawing(m_displayMsg, m_msgField->font(), kTextWidth)));
    const QSize buttons = m_btnView->size();
    const int total = buttons.height() + textHeight + kTopMargin;
    // The buttons along the bottom, the question above them.
    m_btnView->move(0, total - buttons.height());
    m_msgField->setGeometry(kTextLeft, kTopMargin, kTextWidth, textHeight);
    m_msgField->setPlainText(m_displayMsg);
    m_window->setFixedSize(kWindowWidth, total);
    m_displayMsg.clear();
}

void ChangeServerPermissionController::showWindow(QObject*)
{
    setWindowContents();
    const QScreen* screen = m_window->screen() != nullptr ? m_window->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void ChangeServerPermissionController::act_Continue(QObject*)
{
    if (m_server) {
        const std::shared_ptr<ProfileServerItem> server = std::move(m_server);
        m_server.reset();
        if (Controller != nullptr)
            Controller->changeServer(server);
    }
    m_window->hide();
}

void ChangeServerPermissionController::act_Cancel(QObject*)
{
    m_server.reset();
    m_window->hide();
}

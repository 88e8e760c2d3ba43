#include <platform/AppDelegate.h>

#include <foundation/UApplication.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// The layout is given with the origin at the window's bottom left; Qt counts from the top left.
QRect frame(int a_x, int a_y, int a_w, int a_h)
{
    return QRect(a_x, kHeight - a_y - a_h, a_w, a_h);
}

QLabel* makeLabel(QWidget* a_parent, const QString& a_text, QRect a_frame, Qt::Alignment a_align)
{
    auto* label = new QLabel(a_parent);
    label->setTextFormat(Qt::PlainText); // the host comes from outside: never rich text
    label->setText(a_text);
    label->setAlignment(a_align);
    label->setGeometry(a_frame);
    return label;
}

QLineEdit* makeField(QWidget* a_parent, const char* a_name, QRect a_frame)
{
    auto* field = new QLineEdit(a_parent);
    field->setObjectName(a_name);
    field->setAlignment(Qt::AlignLeft);
    field->setGeometry(a_frame);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::white);
    field->setPalette(palette);
    return field;
}

} // namespace

AppDelegate::AppDelegate(const QString& a_host)
    : m_window(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                      Qt::WindowStaysOnTopHint))
{
    QWidget* w = m_window.get();
    w->setObjectName("authProxyWindow");
    w->setWindowTitle("Varo Client");
    w->setFixedSize(kWidth, kHeight);

    QLabel* prompt =
        makeLabel(w, "Authorization for " + a_host + " proxy server required. Please type username and password.",
                  frame(10, 120, 300, 60), Qt::AlignCenter);
    prompt->setObjectName("prompt");
    prompt->setWordWrap(true);

    makeLabel(w, "Username", frame(20, 100, 90, 20), Qt::AlignLeft | Qt::AlignVCenter);
    m_usernameField = makeField(w, "usernameField", frame(120, 100, 180, 20));
    makeLabel(w, "Password", frame(20, 70, 90, 20), Qt::AlignLeft | Qt::AlignVCenter);
    m_passwordField = makeField(w, "passwordField", frame(120, 70, 180, 20));
    m_passwordField->setEchoMode(QLineEdit::Password);

    auto* ok = new QPushButton("Ok", w);
    ok->setObjectName("btnAccept");
    ok->setGeometry(frame(40, 25, 100, 25));
    auto* cancel = new QPushButton("Cancel", w);
    cancel->setObjectName("btnCancel");
    cancel->setGeometry(frame(180, 25, 100, 25));

    for (QLineEdit* field : {m_usernameField, m_passwordField})
        connect(field, &QLineEdit::textChanged, this, [this, field] { controlTextDidChange(field); });
    connect(ok, &QPushButton::clicked, this, [this] { btnAcceptAction(); });
    connect(cancel, &QPushButton::clicked, this, [this] { btnCancelAction(); });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        w->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
}

AppDelegate::~AppDelegate()
{
    // The fields die with their window; drop the pointers first so nothing sees them dangling.
    m_usernameField = nullptr;
    m_passwordField = nullptr;
    m_window.reset();
}

void AppDelegate::controlTextDidChange(QLineEdit* a_field)
{
    if (a_field && a_field->text().length() > MaxFieldLength)
        a_field->setText(a_field->text().left(MaxFieldLength));
}

void AppDelegate::btnAcceptAction()
{
    m_window->close();
    if (auto* app = foundation::UApplication::sharedApplication())
        app->stopModalWithCode(0);
}

void AppDelegate::btnCancelAction()
{
    m_window->close();
    if (auto* app = foundation::UApplication::sharedApplication())
        app->stopModalWithCode(1);
}

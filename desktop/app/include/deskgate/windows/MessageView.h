// The prompt panel the main window shows in place of its content: a text, up to two buttons
// and a spinner. Buttons report to a delegate with the user information they were configured
// with. Main thread only.
#pragma once

#include <deskgate/windows/GraddientView.h>

#include <QString>
#include <QVariant>

class QLabel;
class QPushButton;
class ProgressIndicator;

class MessageViewDelegate {
public:
    virtual ~MessageViewDelegate() = default;
    virtual void messageViewFirstClick(const QVariant& a_userInfo) = 0;
    virtual void messageViewSecondClick(const QVariant& a_userInfo) = 0;
};

class MessageView : public GraddientView {
public:
    // a_frame in the parent's coordinates; the view keeps its distances to the parent's edges
    // when the parent changes size (a parent's layout, when it has one, places it instead).
    explicit MessageView(const QRect& a_frame = {}, QWidget* a_parent = nullptr);

    // A null caption gives an empty title. The delegate is not owned and may be null.
    void configureView(const QString& a_text, const QString& a_btnOneCaption, const QString& a_btnTwoCaption,
                       MessageViewDelegate* a_delegate, const QVariant& a_userInfo);
    // Configured, spinner stopped.
    MessageView* prepareView(const QString& a_text, const QString& a_btnOneCaption, const QString& a_btnTwoCaption,
                             MessageViewDelegate* a_delegate, const QVariant& a_userInfo);
    // Configured, spinner running.
    MessageView* prepareViewWithProgressBar(const QString& a_text, const QString& a_btnOneCaption,
                                            const QString& a_btnTwoCaption, MessageViewDelegate* a_delegate,
                                            const QVariant& a_userInfo);

    void oneClick();
    void twoClick();

    QLabel* txtField() const { return m_txtField; }
    QPushButton* btnOne() const { return m_btnOne; }
    QPushButton* btnTwo() const { return m_btnTwo; }
    ProgressIndicator* progressBar() const { return m_progressBar; }
    QVariant userInfo() const { return m_userInfo; }
    MessageViewDelegate* delegate() const { return m_delegate; }

    // Places the text, the buttons and the spinner for the current size and titles.
    void layoutSubviews();

protected:
    void paintEvent(QPaintEvent* a_event) override;
    void resizeEvent(QResizeEvent* a_event) override;
    bool event(QEvent* a_event) override;
    bool eventFilter(QObject* a_watched, QEvent* a_event) override;

private:
    QLabel* m_txtField;
    QPushButton* m_btnOne;
    QPushButton* m_btnTwo;
    ProgressIndicator* m_progressBar;
    QVariant m_userInfo;
    MessageViewDelegate* m_delegate = nullptr;
    QWidget* m_watchedParent = nullptr;
};

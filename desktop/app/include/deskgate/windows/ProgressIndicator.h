// A spinning progress indicator, hidden while stopped.
#pragma once

#include <QWidget>

#include <memory>

class QTimer;

class ProgressIndicator final : public QWidget {
public:
    explicit ProgressIndicator(QWidget* a_parent = nullptr);
    ~ProgressIndicator() override;

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* a_event) override;

private:
    std::unique_ptr<QTimer> m_timer;
    int m_step = 0;
};

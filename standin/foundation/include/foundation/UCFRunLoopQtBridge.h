// Drives the CoreFoundation run loop of one thread from that thread's Qt event loop. On the
// platform the main thread's event loop is its run loop; here the two are separate loops, so the
// bridge lets Qt's loop (QApplication::exec, a modal dialog, a QEventLoop) perform the run
// loop's signalled sources and due timers of the default mode: whenever the run loop is woken
// (from any thread) or given a source or timer, and when its next timer is due.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <QObject>
#include <QTimer>

#include <atomic>

class UCFRunLoopQtBridge : public QObject {
public:
    // Bridges the current thread's run loop; one bridge per thread, made on a thread that runs a
    // Qt event loop. Its end detaches it: no service after the destructor.
    UCFRunLoopQtBridge();
    ~UCFRunLoopQtBridge() override;
    UCFRunLoopQtBridge(const UCFRunLoopQtBridge&) = delete;
    UCFRunLoopQtBridge& operator=(const UCFRunLoopQtBridge&) = delete;

    CFRunLoopRef runLoop() const { return m_runLoop; }

protected:
    bool event(QEvent* a_event) override;

private:
    static void wake(void* a_info);
    void service();
    void arm();

    CFRunLoopRef m_runLoop;
    std::atomic<bool> m_posted{false};
    QTimer m_timer;
};

// An operation queue: blocks run one after another, in the order added, on the queue's thread
// (a thread of its own with a Qt event loop, or the application's main thread for mainQueue).
#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

class UOperationQueue {
public:
    // A queue with a worker thread of its own; its end waits for the operation running.
    UOperationQueue();
    ~UOperationQueue();
    UOperationQueue(const UOperationQueue&) = delete;
    UOperationQueue& operator=(const UOperationQueue&) = delete;

    // The queue of the thread that made the application object, served by its event loop.
    static UOperationQueue& mainQueue();

    void addOperation(std::function<void()> a_operation);
    // Runs a_operation on the queue and returns once it has run (at once when called on it).
    void addOperationAndWait(const std::function<void()>& a_operation);
    bool isCurrent() const { return QThread::currentThread() == m_context->thread(); }

private:
    struct MainTag {};
    explicit UOperationQueue(MainTag);

    std::unique_ptr<QThread> m_thread;  // none for the main queue
    std::unique_ptr<QObject> m_context; // lives on the queue's thread
};

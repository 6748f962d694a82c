#pragma once

#include <QObject>
#include <QThread>

namespace spindra {

// The window's background work: a worker object without a parent runs on a
// thread of its own, which starts the worker's `run` and deletes the worker
// as it finishes. The caller connects the worker's signals (queued) before
// it starts the thread, and ends it with end_worker_thread once the worker's
// last signal has arrived.
template <typename Worker> QThread* new_worker_thread(Worker* worker, QObject* owner) {
    auto* thread = new QThread(owner);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    // Delivered on the worker's own thread as it finishes.
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    return thread;
}

// Asks the thread to quit, waits for it (its worker is then gone) and deletes
// it. The worker's run has returned or is about to, so the wait is short; a
// thread is never destroyed while it runs.
inline void end_worker_thread(QThread* thread) {
    thread->quit();
    thread->wait();
    delete thread;
}

} // namespace spindra

#pragma once

#include "core/callbacks.h"
#include "core/stop.h"
#include "support/processes.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace spindra::test {

// Requests the stop of running work and remembers when, so a test can tell
// how soon the work ended after the request. The request can come from the
// working thread itself or, as the window does while a build runs on a
// worker, from another thread.
class Stopper {
public:
    Stopper() = default;
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    std::stop_token token() const { return source_.get_token(); }

    // Requests the stop on the calling thread, now.
    void stop() {
        requested_at_ms_ = now_ms();
        source_.request_stop();
    }

    // Requests the stop from another thread `delay` from now; a second call
    // while one is pending does nothing.
    void stop_later(std::chrono::milliseconds delay) {
        if (thread_.joinable())
            return;
        thread_ = std::jthread([this, delay] {
            std::this_thread::sleep_for(delay);
            stop();
        });
    }

    bool stopped() const { return source_.stop_requested(); }

    // A log callback that records every line in `log`; when a line announces
    // a stand-in tool's PID ("pid N"), it keeps the PID in `pid` and requests
    // the stop from another thread 200 ms later, while the tool waits.
    LogCallback stop_once_running(QStringList& log, qint64& pid) {
        return [this, &log, &pid](const QString& line) {
            log << line;
            if (pid == 0 && (pid = announced_pid({line})) != 0)
                stop_later(std::chrono::milliseconds(200));
        };
    }

    // Milliseconds from the request to now; negative when none was made.
    qint64 ms_since_stop() const {
        const qint64 at = requested_at_ms_;
        return at < 0 ? -1 : now_ms() - at;
    }

private:
    static qint64 now_ms() {
        QElapsedTimer clock;
        clock.start();
        return clock.msecsSinceReference();
    }

    std::stop_source source_;
    std::atomic<qint64> requested_at_ms_{-1};
    std::jthread thread_; // last, so it is joined before the rest goes
};

} // namespace spindra::test

#include "core/signal_stop.h"

#include "core/error.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <windows.h>

namespace spindra {

namespace {

// The C runtime's numbers for what each console event stands for.
constexpr int SIGNAL_INT = 2;    // Ctrl+C
constexpr int SIGNAL_TERM = 15;  // the console closes, the user logs off, the system shuts down
constexpr int SIGNAL_BREAK = 21; // Ctrl+Break

// How long the handler holds back the end that Windows forces after a close
// event, so the work can clean up; Windows itself waits about 5 s.
constexpr DWORD CLEAN_UP_MS = 4500;

std::atomic<int> first_signal{0};
std::atomic<HANDLE> finished_event{nullptr};
// A copy of the live instance's source: it shares the stop state, so a late
// handler never touches an instance that is gone.
std::mutex source_mutex;
std::optional<std::stop_source> active_source;

void set_active_source(std::optional<std::stop_source> source) {
    const std::lock_guard<std::mutex> lock(source_mutex);
    active_source = std::move(source);
}

int signal_for(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SIGNAL_INT;
    case CTRL_BREAK_EVENT:
        return SIGNAL_BREAK;
    default:
        return SIGNAL_TERM;
    }
}

// Windows calls this on a thread of its own, where a stop request is safe.
BOOL WINAPI on_console_event(DWORD event) {
    int none = 0;
    first_signal.compare_exchange_strong(none, signal_for(event));
    {
        const std::lock_guard<std::mutex> lock(source_mutex);
        if (active_source)
            active_source->request_stop();
    }
    // After a close event Windows ends the process once this returns.
    if (signal_for(event) == SIGNAL_TERM) {
        if (const HANDLE finished = finished_event.load())
            ::WaitForSingleObject(finished, CLEAN_UP_MS);
    }
    return TRUE;
}

} // namespace

struct SignalStop::State {
    std::stop_source source;
    HANDLE finished = nullptr;
};

SignalStop::SignalStop() : state_(std::make_unique<State>()) {
    state_->finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state_->finished)
        throw Error(QStringLiteral("Cannot watch for interrupting signals (error %1)")
                        .arg(::GetLastError()));
    first_signal = 0;
    finished_event = state_->finished;
    set_active_source(state_->source);
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        const DWORD error = ::GetLastError();
        set_active_source(std::nullopt);
        finished_event = nullptr;
        ::CloseHandle(state_->finished);
        throw Error(QStringLiteral("Cannot watch for interrupting signals (error %1)").arg(error));
    }
}

SignalStop::~SignalStop() {
    ::SetEvent(state_->finished);
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    set_active_source(std::nullopt);
    finished_event = nullptr;
    // A handler still waiting on the event sees it set, or the handle gone.
    ::CloseHandle(state_->finished);
}

std::stop_token SignalStop::token() const {
    return state_->source.get_token();
}

int SignalStop::signal_number() const {
    return first_signal;
}

QString SignalStop::signal_name(int signal_number) {
    switch (signal_number) {
    case SIGNAL_INT:
        return QStringLiteral("SIGINT");
    case SIGNAL_TERM:
        return QStringLiteral("SIGTERM");
    case SIGNAL_BREAK:
        return QStringLiteral("SIGBREAK");
    default:
        return QStringLiteral("signal %1").arg(signal_number);
    }
}

} // namespace spindra

#include "core/signal_stop.h"

#include "core/error.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace spindra {

namespace {

constexpr std::array<int, 3> WATCHED{SIGINT, SIGTERM, SIGHUP};

// Asks the watcher to return; no signal has the number 0.
constexpr unsigned char QUIT_BYTE = 0;

// Touched by the handler, so only what a handler may touch.
volatile std::sig_atomic_t first_signal = 0;
volatile std::sig_atomic_t wake_fd = -1;

// A stop request is not safe in a signal handler, so the handler only notes
// the signal and wakes the watcher thread through a pipe (the self-pipe
// pattern); the watcher then requests the stop.
extern "C" void on_signal(int signal_number) {
    const int saved_errno = errno;
    if (first_signal == 0)
        first_signal = signal_number;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd, &byte, 1);
    errno = saved_errno;
}

Error watch_error(int code) {
    return Error(QStringLiteral("Cannot watch for interrupting signals: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(code))));
}

// The one pipe between the handler and the watcher. It stays open for the
// life of the process: closing it while a late handler may still write
// could send that byte to whatever file reuses the descriptor.
struct WakePipe {
    int read_fd = -1;
    int write_fd = -1;
    int error = 0;

    WakePipe() {
        int fds[2];
        if (::pipe(fds) != 0) {
            error = errno;
            return;
        }
        for (const int fd : fds) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        read_fd = fds[0];
        write_fd = fds[1];
    }
};

const WakePipe& wake_pipe() {
    static const WakePipe pipe;
    return pipe;
}

// Reads wake-ups until the quit byte comes, requesting the stop for each signal.
void watch(int read_fd, std::stop_source source) {
    for (;;) {
        pollfd entry{read_fd, POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        unsigned char bytes[64];
        const ssize_t got = ::read(read_fd, bytes, sizeof bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] == QUIT_BYTE)
                return;
            source.request_stop();
        }
    }
}

} // namespace

struct SignalStop::State {
    std::array<struct sigaction, WATCHED.size()> previous{};
    std::array<bool, WATCHED.size()> installed{};
    std::stop_source source;
    std::thread watcher;
};

SignalStop::SignalStop() : state_(std::make_unique<State>()) {
    const WakePipe& pipe = wake_pipe();
    if (pipe.read_fd < 0)
        throw watch_error(pipe.error);
    // Wake-ups left from an earlier instance are not for this one.
    unsigned char stale[64];
    while (::read(pipe.read_fd, stale, sizeof stale) > 0) {
    }
    first_signal = 0;
    wake_fd = pipe.write_fd;
    state_->watcher = std::thread(watch, pipe.read_fd, state_->source);

    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    for (const int watched : WATCHED)
        ::sigaddset(&action.sa_mask, watched); // one handler at a time
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < WATCHED.size(); ++i) {
        struct sigaction& previous = state_->previous[i];
        if (::sigaction(WATCHED[i], nullptr, &previous) != 0)
            continue;
        const bool ignored = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN;
        if (!ignored)
            state_->installed[i] = ::sigaction(WATCHED[i], &action, nullptr) == 0;
    }
}

SignalStop::~SignalStop() {
    for (size_t i = 0; i < WATCHED.size(); ++i) {
        if (state_->installed[i])
            ::sigaction(WATCHED[i], &state_->previous[i], nullptr);
    }
    const unsigned char quit = QUIT_BYTE;
    for (;;) {
        if (::write(wake_pipe().write_fd, &quit, 1) == 1) {
            state_->watcher.join();
            return;
        }
        if (errno != EINTR && errno != EAGAIN)
            break;
        std::this_thread::yield(); // the watcher empties a full pipe
    }
    // Not seen on an open pipe; the watcher then waits on, holding only its own copy.
    state_->watcher.detach();
}

std::stop_token SignalStop::token() const {
    return state_->source.get_token();
}

int SignalStop::signal_number() const {
    return first_signal;
}

QString SignalStop::signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal_number);
    }
}

} // namespace spindra

#pragma once

#include <QString>
#include <memory>
#include <stop_token>

namespace spindra {

// While an instance lives, the requests to end the program (SIGINT, SIGTERM
// and SIGHUP; on Windows the console's Ctrl+C, Ctrl+Break and close events)
// no longer end it at once: they request a stop through token(), so long work
// can stop its children and clean up after itself before the program ends.
// A signal that was ignored when the instance was made stays ignored (a
// build under nohup keeps running when its terminal goes). One instance at a
// time; the previous handling comes back when it goes. Throws Error when the
// signals cannot be watched.
class SignalStop {
public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    std::stop_token token() const;
    // The number of the first signal that arrived; 0 while none has.
    int signal_number() const;

    // "SIGINT", "SIGTERM", "SIGHUP", ...; "signal <n>" for one without a name here.
    static QString signal_name(int signal_number);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace spindra

// Ctrl-C for calls that compute with the interpreter lock released.
//
// Python runs its signal handlers (the one for SIGINT raises KeyboardInterrupt) only when the
// main thread holds the interpreter lock and checks for pending signals. A long native loop that
// has released the lock therefore polls: at most once per POLL_INTERVAL of wall time it takes
// the lock back for a moment and calls PyErr_CheckSignals. If a handler raised, the exception
// stays set on this thread, the loop is told to stop, and the binding rethrows it once the lock
// is held again, discarding the half-written result.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>

#include "stop_token.h"

namespace cpp_core_bindings {

namespace py = pybind11;

class SignalPoller {
public:
    // A pending signal is seen within this time, well inside the 0.2 s a user waits for Ctrl-C.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{20};

    // Call with the interpreter lock released.
    bool interrupted() {
        if (interrupted_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_check_) return false;
        next_check_ = now + POLL_INTERVAL;
        py::gil_scoped_acquire locked;
        interrupted_ = PyErr_CheckSignals() != 0;
        return interrupted_;
    }

    cpp_core::StopToken token() { return {&SignalPoller::poll, this}; }

    // Call with the interpreter lock held, after the loop: raises the handler's exception.
    void raise_if_interrupted() const {
        if (interrupted_) throw py::error_already_set();
    }

private:
    static bool poll(void* self) { return static_cast<SignalPoller*>(self)->interrupted(); }

    bool interrupted_ = false;
    std::chrono::steady_clock::time_point next_check_ = std::chrono::steady_clock::now() + POLL_INTERVAL;
};

// Runs compute(token) with the interpreter lock released, the token polling for Ctrl-C, and
// returns its result; if a signal handler raised, rethrows that instead (the result is dropped).
template <class Compute>
auto call_interruptible(Compute&& compute) {
    SignalPoller poller;
    decltype(compute(poller.token())) result;
    {
        py::gil_scoped_release unlocked;
        result = compute(poller.token());
    }
    poller.raise_if_interrupted();
    return result;
}

}  // namespace cpp_core_bindings

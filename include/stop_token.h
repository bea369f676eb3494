// Cooperative cancellation for long computations.
//
// A caller that may want to stop a long call (the Python binding, on Ctrl-C) hands the
// computation a StopToken. Long loops ask stop_requested() between units of work of a few
// microseconds or more and, when it answers true, return at once; what they had written to
// their outputs is then unspecified, and the caller discards it. The default token never asks
// to stop, so numerical code called without one runs to the end.
#pragma once

namespace cpp_core {

struct StopToken {
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;

    bool stop_requested() const { return poll != nullptr && poll(context); }
};

}  // namespace cpp_core

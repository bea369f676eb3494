// NumPy broadcasting over N strided float64 operands, for the element-wise array functions.
// Planned with the interpreter lock held (it reads the arrays' shapes and strides into plain
// vectors for the Python-free planner of broadcast_plan.h), run without it (run_broadcast
// touches no Python object).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <tuple>

#include "broadcast_plan.h"
#include "interrupt.h"
#include "stop_token.h"

namespace cpp_core_bindings {

namespace py = pybind11;

using Float64Array = py::array_t<double, py::array::forcecast>;
using Result = py::array_t<double>;

inline std::string shape_text(const py::ssize_t* shape, py::ssize_t ndim) {
    return shape_text(shape, static_cast<std::size_t>(ndim));
}

inline OperandLayout operand_layout(const Float64Array& a) {
    const auto ndim = static_cast<std::size_t>(a.ndim());
    return {reinterpret_cast<const char*>(a.data()),
            std::vector<Index>(a.shape(), a.shape() + ndim),
            std::vector<Index>(a.strides(), a.strides() + ndim)};
}

// Plans the broadcast of NumPy operands; shapes that do not broadcast, or whose result size
// does not fit an index, raise ValueError.
template <std::size_t N>
BroadcastLoop<N> plan_numpy_broadcast(const std::array<Float64Array, N>& in,
                                      const std::array<const char*, N>& names) {
    std::array<OperandLayout, N> layouts;
    for (std::size_t k = 0; k < N; ++k) layouts[k] = operand_layout(in[k]);
    try {
        return plan_broadcast(layouts, names);
    } catch (const BroadcastError& e) {
        throw py::value_error(e.what());
    }
}

// Plans the broadcast, allocates the result and calls run(plan, result data, stop token) with
// the interpreter lock released; Ctrl-C during the run raises KeyboardInterrupt afterwards.
template <std::size_t N, class Run>
Result run_unlocked(const std::array<Float64Array, N>& in, const std::array<const char*, N>& names,
                    Run run) {
    const BroadcastLoop<N> plan = plan_numpy_broadcast(in, names);
    Result out(plan.result_shape);
    double* dst = out.mutable_data();
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        run(plan, dst, poller.token());
    }
    poller.raise_if_interrupted();
    return out;
}

// f(values) for each broadcast element, values a std::array<double, N>.
template <std::size_t N, class F>
Result broadcast_apply(const std::array<Float64Array, N>& in,
                       const std::array<const char*, N>& names, F f) {
    return run_unlocked<N>(in, names, [&](const BroadcastLoop<N>& plan, double* dst,
                                          const cpp_core::StopToken& stop) {
        run_broadcast(plan, dst, f, stop);
    });
}

// batch(columns, n, out) over gathered blocks of broadcast elements (run_broadcast_batches).
template <std::size_t N, class B>
Result broadcast_apply_batches(const std::array<Float64Array, N>& in,
                               const std::array<const char*, N>& names, B batch) {
    return run_unlocked<N>(in, names, [&](const BroadcastLoop<N>& plan, double* dst,
                                          const cpp_core::StopToken& stop) {
        run_broadcast_batches(plan, dst, batch, stop);
    });
}

// A scalar function of N doubles, Fn(v[0], ..., v[N-1]), over N broadcast operands.
template <auto Fn, std::size_t N>
Result elementwise(const std::array<Float64Array, N>& in, const std::array<const char*, N>& names) {
    return broadcast_apply<N>(in, names, [](const std::array<double, N>& v) { return std::apply(Fn, v); });
}

}  // namespace cpp_core_bindings

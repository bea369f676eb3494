// NumPy broadcasting over N strided float64 operands, for the element-wise array functions.
// Planned with the interpreter lock held (it reads the arrays' shapes and strides), run without
// it (run_broadcast touches no Python object).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "interrupt.h"
#include "stop_token.h"

namespace cpp_core_bindings {

namespace py = pybind11;

using Float64Array = py::array_t<double, py::array::forcecast>;
using Result = py::array_t<double>;

inline std::string shape_text(const py::ssize_t* shape, py::ssize_t ndim) {
    std::ostringstream out;
    out << '(';
    for (py::ssize_t d = 0; d < ndim; ++d) {
        out << shape[d];
        if (ndim == 1 || d + 1 < ndim) out << ',';
        if (d + 1 < ndim) out << ' ';
    }
    out << ')';
    return out.str();
}

inline double load(const char* p) {
    double v;
    std::memcpy(&v, p, sizeof(double));
    return v;
}

// ---------------------------------------------------------------------------------------
// Broadcasting over N strided operands (NumPy rules: shapes aligned on the right, a
// dimension of 1 stretches with stride 0). The iteration space is simplified before the
// loop: dimensions of length 1 are dropped and neighbouring dimensions are merged whenever
// every operand steps through them as through one, so a contiguous or a column-broadcast
// input becomes a single long inner loop.
// ---------------------------------------------------------------------------------------
template <std::size_t N>
struct BroadcastLoop {
    std::vector<py::ssize_t> result_shape;          // NumPy shape of the result
    std::vector<py::ssize_t> extent;                // simplified loop extents, outer first
    std::vector<std::array<py::ssize_t, N>> step;   // byte strides per loop dimension
    std::array<const char*, N> base{};
    py::ssize_t size = 1;
};

template <std::size_t N>
BroadcastLoop<N> plan_broadcast(const std::array<Float64Array, N>& in,
                                const std::array<const char*, N>& names) {
    BroadcastLoop<N> plan;
    py::ssize_t ndim = 0;
    for (const auto& a : in) ndim = std::max<py::ssize_t>(ndim, a.ndim());
    plan.result_shape.assign(static_cast<std::size_t>(ndim), 1);
    for (py::ssize_t d = 0; d < ndim; ++d) {
        for (std::size_t k = 0; k < N; ++k) {
            const py::ssize_t off = ndim - in[k].ndim();
            if (d < off) continue;
            const py::ssize_t len = in[k].shape(d - off);
            py::ssize_t& out = plan.result_shape[static_cast<std::size_t>(d)];
            if (len == out || len == 1) continue;
            if (out == 1) {
                out = len;
                continue;
            }
            std::ostringstream msg;
            msg << "operands could not be broadcast together with shapes ";
            for (std::size_t j = 0; j < N; ++j) {
                msg << names[j] << ' ' << shape_text(in[j].shape(), in[j].ndim())
                    << (j + 1 < N ? ", " : "");
            }
            throw py::value_error(msg.str());
        }
    }
    for (py::ssize_t len : plan.result_shape) plan.size *= len;
    for (std::size_t k = 0; k < N; ++k) plan.base[k] = reinterpret_cast<const char*>(in[k].data());
    if (plan.size == 0) return plan;

    // Loop dimensions with per-operand strides (0 where an operand is broadcast).
    for (py::ssize_t d = 0; d < ndim; ++d) {
        const py::ssize_t len = plan.result_shape[static_cast<std::size_t>(d)];
        if (len == 1) continue;
        std::array<py::ssize_t, N> s{};
        for (std::size_t k = 0; k < N; ++k) {
            const py::ssize_t off = ndim - in[k].ndim();
            s[k] = (d < off || in[k].shape(d - off) == 1) ? 0 : in[k].strides(d - off);
        }
        if (!plan.extent.empty()) {
            // Merge with the previous (outer) dimension when it is just a continuation.
            auto& outer = plan.step.back();
            bool merge = true;
            for (std::size_t k = 0; k < N; ++k) merge = merge && outer[k] == s[k] * len;
            if (merge) {
                plan.extent.back() *= len;
                outer = s;
                continue;
            }
        }
        plan.extent.push_back(len);
        plan.step.push_back(s);
    }
    if (plan.extent.empty()) {  // a single element
        plan.extent.push_back(1);
        plan.step.push_back(std::array<py::ssize_t, N>{});
    }
    return plan;
}

// Elements computed between two looks at the stop token: a few hundred microseconds of work
// for the cheapest kernel, so the polling cost is lost in the noise.
constexpr py::ssize_t ELEMENTS_PER_STOP_CHECK = 4096;

// Runs f over the broadcast elements in C order, writing the contiguous result. Pure C++:
// called with the interpreter lock released. Returns early when the token asks to stop.
template <std::size_t N, class F>
void run_broadcast(const BroadcastLoop<N>& plan, double* out, F f, const cpp_core::StopToken& stop) {
    if (plan.size == 0) return;
    const std::size_t depth = plan.extent.size();
    const py::ssize_t inner = plan.extent.back();
    const std::array<py::ssize_t, N> inner_step = plan.step.back();
    std::vector<py::ssize_t> index(depth, 0);
    std::array<const char*, N> p = plan.base;
    py::ssize_t until_check = ELEMENTS_PER_STOP_CHECK;
    for (py::ssize_t done = 0; done < plan.size; done += inner) {
        std::array<const char*, N> q = p;
        for (py::ssize_t j = 0; j < inner; ++j) {
            std::array<double, N> v;
            for (std::size_t k = 0; k < N; ++k) v[k] = load(q[k]);
            *out++ = f(v);
            for (std::size_t k = 0; k < N; ++k) q[k] += inner_step[k];
            if (--until_check == 0) {
                if (stop.stop_requested()) return;
                until_check = ELEMENTS_PER_STOP_CHECK;
            }
        }
        // Advance the outer odometer.
        for (std::size_t d = depth - 1; d-- > 0;) {
            if (++index[d] < plan.extent[d]) {
                for (std::size_t k = 0; k < N; ++k) p[k] += plan.step[d][k];
                break;
            }
            index[d] = 0;
            for (std::size_t k = 0; k < N; ++k) p[k] -= plan.step[d][k] * (plan.extent[d] - 1);
        }
    }
}

template <std::size_t N, class F>
Result broadcast_apply(const std::array<Float64Array, N>& in,
                       const std::array<const char*, N>& names, F f) {
    const BroadcastLoop<N> plan = plan_broadcast(in, names);
    Result out(plan.result_shape);
    double* dst = out.mutable_data();
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        run_broadcast(plan, dst, f, poller.token());
    }
    poller.raise_if_interrupted();
    return out;
}

}  // namespace cpp_core_bindings

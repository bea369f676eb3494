// NumPy broadcasting over N strided float64 operands, planned on plain shape and stride vectors.
// Python-free, so that the fuzz target fuzz/fuzz_broadcast.cpp drives the same code as the
// module; broadcast.h adapts NumPy arrays to it.
//
// Every product of extents (the size of the result, and an extent times a byte stride when two
// loop dimensions are merged) is checked for overflow: an impossible size is a BroadcastError,
// which the binding raises as ValueError, in every build.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "stop_token.h"

namespace cpp_core_bindings {

using Index = std::ptrdiff_t;

// An operand as NumPy describes it: data pointer, extents and byte strides, outer first.
struct OperandLayout {
    const char* data = nullptr;
    std::vector<Index> shape;
    std::vector<Index> strides;
};

// Operands that cannot be broadcast together, or a result too big to exist.
class BroadcastError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline std::string shape_text(const Index* shape, std::size_t ndim) {
    std::ostringstream out;
    out << '(';
    for (std::size_t d = 0; d < ndim; ++d) {
        out << shape[d];
        if (ndim == 1 || d + 1 < ndim) out << ',';
        if (d + 1 < ndim) out << ' ';
    }
    out << ')';
    return out.str();
}

inline std::string shape_text(const std::vector<Index>& shape) {
    return shape_text(shape.data(), shape.size());
}

// a * b, false when the product does not fit in an Index.
inline bool checked_multiply(Index a, Index b, Index& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// The largest number of float64 elements an array can hold: its byte size must fit in an Index.
constexpr Index MAX_ELEMENTS = PTRDIFF_MAX / static_cast<Index>(sizeof(double));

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
    std::vector<Index> result_shape;          // NumPy shape of the result
    std::vector<Index> extent;                // simplified loop extents, outer first
    std::vector<std::array<Index, N>> step;   // byte strides per loop dimension
    std::array<const char*, N> base{};
    Index size = 1;
};

template <std::size_t N>
BroadcastLoop<N> plan_broadcast(const std::array<OperandLayout, N>& in,
                                const std::array<const char*, N>& names) {
    BroadcastLoop<N> plan;
    std::size_t ndim = 0;
    for (const auto& a : in) {
        if (a.strides.size() != a.shape.size()) throw BroadcastError("strides do not match the shape");
        for (Index len : a.shape) {
            if (len < 0) throw BroadcastError("negative dimensions are not allowed");
        }
        ndim = std::max(ndim, a.shape.size());
    }
    plan.result_shape.assign(ndim, 1);
    for (std::size_t d = 0; d < ndim; ++d) {
        for (std::size_t k = 0; k < N; ++k) {
            const std::size_t off = ndim - in[k].shape.size();
            if (d < off) continue;
            const Index len = in[k].shape[d - off];
            Index& out = plan.result_shape[d];
            if (len == out || len == 1) continue;
            if (out == 1) {
                out = len;
                continue;
            }
            std::ostringstream msg;
            msg << "operands could not be broadcast together with shapes ";
            for (std::size_t j = 0; j < N; ++j) {
                msg << names[j] << ' ' << shape_text(in[j].shape) << (j + 1 < N ? ", " : "");
            }
            throw BroadcastError(msg.str());
        }
    }
    // A zero extent anywhere makes the result empty, whatever the other extents multiply to.
    const bool empty = std::find(plan.result_shape.begin(), plan.result_shape.end(), Index{0}) !=
                       plan.result_shape.end();
    if (empty) {
        plan.size = 0;
    } else {
        for (Index len : plan.result_shape) {
            if (!checked_multiply(plan.size, len, plan.size) || plan.size > MAX_ELEMENTS) {
                throw BroadcastError("operands broadcast to shape " + shape_text(plan.result_shape) +
                                     ", too big for an array of float64");
            }
        }
    }
    for (std::size_t k = 0; k < N; ++k) plan.base[k] = in[k].data;
    if (plan.size == 0) return plan;

    // Loop dimensions with per-operand strides (0 where an operand is broadcast).
    for (std::size_t d = 0; d < ndim; ++d) {
        const Index len = plan.result_shape[d];
        if (len == 1) continue;
        std::array<Index, N> s{};
        for (std::size_t k = 0; k < N; ++k) {
            const std::size_t off = ndim - in[k].shape.size();
            s[k] = (d < off || in[k].shape[d - off] == 1) ? 0 : in[k].strides[d - off];
        }
        if (!plan.extent.empty()) {
            // Merge with the previous (outer) dimension when it is just a continuation. A stride
            // times an extent that overflows is no continuation of anything.
            auto& outer = plan.step.back();
            bool merge = true;
            for (std::size_t k = 0; k < N && merge; ++k) {
                Index span = 0;
                merge = checked_multiply(s[k], len, span) && outer[k] == span;
            }
            if (merge) {
                plan.extent.back() *= len;  // at most plan.size, checked above
                outer = s;
                continue;
            }
        }
        plan.extent.push_back(len);
        plan.step.push_back(s);
    }
    if (plan.extent.empty()) {  // a single element
        plan.extent.push_back(1);
        plan.step.push_back(std::array<Index, N>{});
    }
    return plan;
}

// Elements computed between two looks at the stop token: a few hundred microseconds of work
// for the cheapest kernel, so the polling cost is lost in the noise.
constexpr Index ELEMENTS_PER_STOP_CHECK = 4096;

// Moves the operands' pointers p to the start of the next inner row: an odometer over the outer
// loop dimensions (all but the last), index holding their positions.
template <std::size_t N>
void advance_outer_dimensions(const BroadcastLoop<N>& plan, std::vector<Index>& index,
                              std::array<const char*, N>& p) {
    for (std::size_t d = plan.extent.size() - 1; d-- > 0;) {
        if (++index[d] < plan.extent[d]) {
            for (std::size_t k = 0; k < N; ++k) p[k] += plan.step[d][k];
            return;
        }
        index[d] = 0;
        for (std::size_t k = 0; k < N; ++k) p[k] -= plan.step[d][k] * (plan.extent[d] - 1);
    }
}

// Runs f over the broadcast elements in C order, writing the contiguous result. Pure C++:
// called with the interpreter lock released. Returns early when the token asks to stop.
template <std::size_t N, class F>
void run_broadcast(const BroadcastLoop<N>& plan, double* out, F f, const cpp_core::StopToken& stop) {
    if (plan.size == 0) return;
    const Index inner = plan.extent.back();
    const std::array<Index, N> inner_step = plan.step.back();
    std::vector<Index> index(plan.extent.size(), 0);
    std::array<const char*, N> p = plan.base;
    Index until_check = ELEMENTS_PER_STOP_CHECK;
    for (Index done = 0; done < plan.size; done += inner) {
        std::array<const char*, N> q = p;
        for (Index j = 0; j < inner; ++j) {
            std::array<double, N> v;
            for (std::size_t k = 0; k < N; ++k) v[k] = load(q[k]);
            *out++ = f(v);
            for (std::size_t k = 0; k < N; ++k) q[k] += inner_step[k];
            if (--until_check == 0) {
                if (stop.stop_requested()) return;
                until_check = ELEMENTS_PER_STOP_CHECK;
            }
        }
        advance_outer_dimensions(plan, index, p);
    }
}

// Whether the plan is one loop over operands that are all contiguous and aligned as doubles
// (a NumPy array may be neither: a view with a step, or a buffer at an odd byte offset).
template <std::size_t N>
bool all_contiguous_in_one_loop(const BroadcastLoop<N>& plan) {
    if (plan.extent.size() != 1) return false;
    for (std::size_t k = 0; k < N; ++k) {
        if (plan.step[0][k] != static_cast<Index>(sizeof(double))) return false;
        if (reinterpret_cast<std::uintptr_t>(plan.base[k]) % alignof(double) != 0) return false;
    }
    return true;
}

// Elements gathered per call of a batch function: enough to amortise the call and let a kernel
// group its work, few enough that the gathered operands stay in the first-level cache.
constexpr Index BROADCAST_BATCH = 512;

// Runs batch(columns, n, out) over the broadcast elements in C order, BROADCAST_BATCH at a time:
// columns[k] points at n contiguous values of operand k (in place when every operand is
// contiguous, otherwise gathered from its strides into a buffer), and the
// batch writes the next n results at out. For kernels that are faster over many elements at
// once than one by one. Pure C++, called with the interpreter lock released; looks at the stop
// token between batches. (Batch is a parameter for the fuzz target, which makes batches end
// inside and across rows of small arrays.)
template <std::size_t N, class B, Index Batch = BROADCAST_BATCH>
void run_broadcast_batches(const BroadcastLoop<N>& plan, double* out, B batch,
                           const cpp_core::StopToken& stop) {
    static_assert(Batch > 0, "a batch holds at least one element");
    if (plan.size == 0) return;
    const Index capacity = std::min(Batch, plan.size);
    // Operands that are all contiguous over one merged loop (the usual case: equal-length 1-D
    // columns) are passed in place, batch by batch: copying them would cost a pass over memory
    // about as long as the cheapest kernels' own.
    if (all_contiguous_in_one_loop(plan)) {
        std::array<const double*, N> at;
        for (std::size_t k = 0; k < N; ++k) at[k] = reinterpret_cast<const double*>(plan.base[k]);
        for (Index done = 0; done < plan.size; done += capacity) {
            const Index n = std::min(capacity, plan.size - done);
            batch(at, static_cast<std::size_t>(n), out);
            for (std::size_t k = 0; k < N; ++k) at[k] += n;
            out += n;
            if (stop.stop_requested()) return;
        }
        return;
    }
    // A result smaller than a batch gets a buffer of its own size (a large Batch costs a small
    // call nothing).
    std::vector<double> buffer(N * static_cast<std::size_t>(capacity));
    std::array<double*, N> column;
    std::array<const double*, N> columns;
    for (std::size_t k = 0; k < N; ++k) {
        column[k] = buffer.data() + k * static_cast<std::size_t>(capacity);
        columns[k] = column[k];
    }
    const Index inner = plan.extent.back();
    const std::array<Index, N> inner_step = plan.step.back();
    std::vector<Index> index(plan.extent.size(), 0);
    std::array<const char*, N> p = plan.base;
    Index filled = 0;
    for (Index done = 0; done < plan.size; done += inner) {
        std::array<const char*, N> q = p;
        for (Index j = 0; j < inner; ++j) {
            for (std::size_t k = 0; k < N; ++k) {
                column[k][filled] = load(q[k]);
                q[k] += inner_step[k];
            }
            if (++filled == capacity) {
                batch(columns, static_cast<std::size_t>(filled), out);
                out += filled;
                filled = 0;
                if (stop.stop_requested()) return;
            }
        }
        advance_outer_dimensions(plan, index, p);
    }
    if (filled > 0) batch(columns, static_cast<std::size_t>(filled), out);
}

}  // namespace cpp_core_bindings

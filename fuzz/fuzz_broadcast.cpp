// The broadcasting planner and loop of the array functions (src/bindings/broadcast_plan.h), on
// the shapes and strides that NumPy can hand over: zero, negative and huge strides (as_strided
// makes any), broadcast dimensions of length 1, empty and huge extents.
//
// Invariants, against a plain reading of NumPy's rules:
//  * the planner raises BroadcastError exactly when the shapes do not broadcast, an extent is
//    negative, or the result would hold more elements than an array of float64 can (the size is
//    recomputed here in 128-bit arithmetic); otherwise its result shape and size are NumPy's;
//  * on operands stored in buffers of exactly the size they need, the loop reads every element
//    at the address NumPy would (AddressSanitizer sees any read outside) and writes the results
//    in C order.
#include <cstdint>
#include <vector>

#include "broadcast_plan.h"
#include "fuzz_input.h"

using namespace cpp_core_bindings;

namespace {

constexpr std::size_t N = 3;
constexpr const char* NAMES[N] = {"a", "b", "c"};

Index any_extent(fuzz::Input& in) {
    constexpr Index EXTENTS[] = {0, 1, 1, 2, 3, 4, 5, 7, Index{1} << 31, Index{1} << 32,
                                 Index{1} << 61, Index{1} << 62, PTRDIFF_MAX, -1, MAX_ELEMENTS,
                                 MAX_ELEMENTS + 1, 3037000500};  // the last: sqrt(2^63), rounded up
    return EXTENTS[in.byte() % (sizeof EXTENTS / sizeof EXTENTS[0])];
}

Index any_stride(fuzz::Input& in) {
    switch (in.byte() % 4) {
        case 0: return 0;
        case 1: return static_cast<Index>(static_cast<int8_t>(in.byte())) * 8;
        case 2: return static_cast<Index>(static_cast<int64_t>(in.bits(8)));  // anything at all
        default: {
            constexpr Index HUGE_STRIDES[] = {PTRDIFF_MAX, PTRDIFF_MIN, Index{1} << 62,
                                              -(Index{1} << 62), Index{1} << 40, 1, -1};
            return HUGE_STRIDES[in.byte() % (sizeof HUGE_STRIDES / sizeof HUGE_STRIDES[0])];
        }
    }
}

// NumPy's broadcast shape, or false when the shapes do not broadcast.
bool reference_shape(const std::array<OperandLayout, N>& ops, std::vector<Index>& shape) {
    std::size_t ndim = 0;
    for (const auto& a : ops) ndim = std::max(ndim, a.shape.size());
    shape.assign(ndim, 1);
    for (const auto& a : ops) {
        const std::size_t off = ndim - a.shape.size();
        for (std::size_t d = 0; d < a.shape.size(); ++d) {
            const Index len = a.shape[d];
            Index& out = shape[off + d];
            if (len == 1) continue;
            if (out != 1 && out != len) return false;
            out = len;
        }
    }
    return true;
}

// Plan only: any extents and strides, never dereferenced.
void check_plan(fuzz::Input& in) {
    std::array<OperandLayout, N> ops;
    bool negative = false;
    for (auto& a : ops) {
        const std::size_t ndim = in.byte() % 6;
        for (std::size_t d = 0; d < ndim; ++d) {
            a.shape.push_back(any_extent(in));
            a.strides.push_back(any_stride(in));
            negative = negative || a.shape.back() < 0;
        }
    }
    std::vector<Index> shape;
    const bool broadcasts = reference_shape(ops, shape);
    bool zero = false;
    __int128 size = 1;
    for (Index len : shape) {
        zero = zero || len == 0;
        if (len >= 0 && size <= (__int128{1} << 64)) size *= len;  // far from 128-bit overflow
    }
    const bool too_big = !zero && size > MAX_ELEMENTS;
    bool raised = false;
    BroadcastLoop<N> plan;
    try {
        plan = plan_broadcast(ops, {NAMES[0], NAMES[1], NAMES[2]});
    } catch (const BroadcastError&) {
        raised = true;
    }
    FUZZ_CHECK(raised == (negative || !broadcasts || too_big),
               "raised %d, negative %d, broadcasts %d, too big %d", raised, negative, broadcasts,
               too_big);
    if (raised) return;
    FUZZ_CHECK(plan.result_shape == shape, "result shape %s, NumPy's %s",
               shape_text(plan.result_shape).c_str(), shape_text(shape).c_str());
    FUZZ_CHECK(plan.size == (zero ? 0 : static_cast<Index>(size)), "size %td", plan.size);
    if (plan.size > 0) {
        __int128 loop = 1;
        for (Index e : plan.extent) loop *= e;
        FUZZ_CHECK(loop == plan.size, "loop extents multiply to %lld, size %td",
                   static_cast<long long>(loop), plan.size);
    }
}

// The packing of check_run's element function over gathered columns.
const auto pack_columns = [](const std::array<const double*, N>& c, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (c[0][i] * 1000 + c[1][i]) * 1000 + c[2][i];
};

// Plan and run: small extents, strides of a few elements either way, exact buffers.
void check_run(fuzz::Input& in) {
    std::array<OperandLayout, N> ops;
    std::array<std::vector<double>, N> buffers;
    for (std::size_t k = 0; k < N; ++k) {
        auto& a = ops[k];
        const std::size_t ndim = in.byte() % 5;
        Index lo = 0, hi = 0;  // element offsets reached from the first element
        for (std::size_t d = 0; d < ndim; ++d) {
            const Index len = in.byte() % 5;
            const Index step = static_cast<Index>(static_cast<int8_t>(in.byte()) % 5);
            a.shape.push_back(len);
            a.strides.push_back(step * static_cast<Index>(sizeof(double)));
            if (len > 0) {
                (step < 0 ? lo : hi) += step * (len - 1);
            }
        }
        bool empty = false;
        for (Index len : a.shape) empty = empty || len == 0;
        buffers[k].assign(empty ? 0 : static_cast<std::size_t>(hi - lo + 1), 0.0);
        for (std::size_t i = 0; i < buffers[k].size(); ++i) buffers[k][i] = static_cast<double>(i);
        a.data = empty ? nullptr : reinterpret_cast<const char*>(buffers[k].data() - lo);
    }
    std::vector<Index> shape;
    BroadcastLoop<N> plan;
    try {
        plan = plan_broadcast(ops, {NAMES[0], NAMES[1], NAMES[2]});
    } catch (const BroadcastError&) {
        FUZZ_CHECK(!reference_shape(ops, shape), "small operands that broadcast were refused");
        return;
    }
    FUZZ_CHECK(reference_shape(ops, shape) && plan.result_shape == shape, "result shape %s",
               shape_text(plan.result_shape).c_str());
    std::vector<double> out(static_cast<std::size_t>(plan.size), -1.0);
    // Element offsets are below 1000, so the three are packed into one exact double.
    run_broadcast(plan, out.data(),
                  [](const std::array<double, N>& v) { return (v[0] * 1000 + v[1]) * 1000 + v[2]; },
                  cpp_core::StopToken{});
    // The batched runner (gathered blocks of 7, ending inside and across rows) gives the same.
    std::vector<double> batched(out.size(), -1.0);
    run_broadcast_batches<N, decltype(pack_columns), 7>(plan, batched.data(), pack_columns,
                                                        cpp_core::StopToken{});
    FUZZ_CHECK(batched == out, "the batched run differs from the element-wise run (%zu elements)",
               out.size());
    std::vector<Index> index(shape.size(), 0);
    for (Index i = 0; i < plan.size; ++i) {
        double expected = 0;
        for (std::size_t k = 0; k < N; ++k) {
            const auto& a = ops[k];
            const std::size_t off = shape.size() - a.shape.size();
            const char* p = a.data;
            for (std::size_t d = 0; d < a.shape.size(); ++d) {
                if (a.shape[d] != 1) p += index[off + d] * a.strides[d];
            }
            expected = expected * 1000 + load(p);
        }
        FUZZ_CHECK(out[static_cast<std::size_t>(i)] == expected, "element %td: %g, expected %g", i,
                   out[static_cast<std::size_t>(i)], expected);
        for (std::size_t d = shape.size(); d-- > 0;) {  // C order
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    if (in.flag()) {
        check_plan(in);
    } else {
        check_run(in);
    }
    return 0;
}

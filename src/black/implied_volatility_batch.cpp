// The batch form of ImpliedBlackVolatility (black/implied_volatility_batch.h). A block of quotes
// goes through the scalar function's stages in the same order and with the same expressions;
// the reduction of the quotes, the first stage, the lower wing (guess and refinement) and the
// refinement of the central branches, which nearly all quotes of a chain take, run as loops over
// structures of arrays on SIMD registers (black/detail/batch_stages.h, compiled once per
// instruction set). This file settles the other quotes, chooses the path and runs the blocks.
#include "black/implied_volatility_batch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "black.h"
#include "black/detail/batch_block.h"
#include "numeric_constants.h"

namespace cpp_core {

namespace detail::black_batch {

namespace {

// The scalar function's result from its total volatility s: s/sqrt(T), except that s = DBL_MAX
// may stand for a price within rounding of its maximum, which the scalar function inverts from
// the headroom (rare: it is simply called). root_T = root_of_time(T), formed in lanes.
inline double finish(double s, double root_T, const BlackQuotesView& v, std::size_t j) {
    if (s == DBL_MAX_) return ImpliedBlackVolatility(v.price[j], v.F[j], v.K[j], v.T[j], v.theta[j]);
    return s / root_T;
}

}  // namespace

void split_block(const BlockQuotes& b, const BlackQuotesView& v, std::size_t first,
                 std::size_t count, double* out, LowerWingQuotes& w, UpperWingQuotes& u,
                 CentralQuotes& c) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = first + i;
        if (!b.regular[i]) {
            out[j] = ImpliedBlackVolatility(v.price[j], v.F[j], v.K[j], v.T[j], v.theta[j]);
            continue;
        }
        const std::int64_t branch = b.branch[i];
        if (branch == 4) {
            const std::size_t m = u.size++;
            u.at[m] = static_cast<unsigned short>(i);
            u.p[m] = b.p[i];
            u.x[m] = b.x[i];
            u.s_high[m] = b.s_high[i];
            u.p_high[m] = b.p_high[i];
            u.p_max[m] = b.p_max[i];
            continue;
        }
        if (branch == 1) {
            const std::size_t m = w.size++;
            w.at[m] = static_cast<unsigned short>(i);
            w.p[m] = b.p[i];
            w.x[m] = b.x[i];
            w.s_low[m] = b.s_low[i];
            w.p_low[m] = b.p_low[i];
            w.exp_half_x[m] = b.p_max[i];
            continue;
        }
        const std::size_t m = c.size++;
        c.at[m] = static_cast<unsigned short>(i);
        c.p[m] = b.p[i];
        c.x[m] = b.x[i];
        c.exp_half_x[m] = b.p_max[i];
        c.lower[m] = branch == 2;
        c.s_low[m] = b.s_low[i];
        c.p_low[m] = b.p_low[i];
        c.s_mid[m] = b.s_mid[i];
        c.p_mid[m] = b.p_mid[i];
        c.s_high[m] = b.s_high[i];
        c.p_high[m] = b.p_high[i];
    }
    w.lanes = padded_to_lanes(w.size);
    repeat_last(w.size, w.lanes, w.at, w.p, w.x, w.s_low, w.p_low, w.exp_half_x);
    u.lanes = padded_to_lanes(u.size);
    repeat_last(u.size, u.lanes, u.at, u.p, u.x, u.s_high, u.p_high, u.p_max);
    c.lanes = padded_to_lanes(c.size);
    repeat_last(c.size, c.lanes, c.at, c.p, c.x, c.exp_half_x, c.lower, c.s_low, c.p_low, c.s_mid, c.p_mid,
                c.s_high, c.p_high);
}

namespace {

using InvertRegular = void (*)(BlockQuotes&, LowerWingQuotes&, UpperWingQuotes&, CentralQuotes&,
                               const BlackQuotesView&, std::size_t, std::size_t, double*);

InvertRegular lanes_for(SimdPath path) {
#if CPP_CORE_HAVE_SIMD_PATHS
    if (path == SimdPath::Avx512) return invert_regular_avx512;
    if (path == SimdPath::Avx2) return invert_regular_avx2;
#endif
    (void)path;
    return invert_regular_sse2;
}

bool supported(SimdPath path) {
#if CPP_CORE_HAVE_SIMD_PATHS
    if (path == SimdPath::Avx512) {
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
    }
    if (path == SimdPath::Avx2) return __builtin_cpu_supports("avx2");
#endif
    return path == SimdPath::Sse2;
}

SimdPath widest_supported_path() {
    if (supported(SimdPath::Avx512)) return SimdPath::Avx512;
    if (supported(SimdPath::Avx2)) return SimdPath::Avx2;
    return SimdPath::Sse2;
}

std::atomic<int>& chosen_path() {
    static std::atomic<int> path{static_cast<int>(widest_supported_path())};
    return path;
}

void invert_block(const BlackQuotesView& v, std::size_t first, std::size_t count, double* out,
                  InvertRegular lanes) {
    BlockQuotes b;
    LowerWingQuotes w;
    UpperWingQuotes u;
    CentralQuotes c;
    lanes(b, w, u, c, v, first, count, out);
    for (std::size_t k = 0; k < w.size; ++k) {
        const std::size_t j = first + w.at[k];
        out[j] = finish(w.s[k], b.root_T[w.at[k]], v, j);
    }
    for (std::size_t k = 0; k < u.size; ++k) {
        const std::size_t j = first + u.at[k];
        out[j] = finish(u.s[k], b.root_T[u.at[k]], v, j);
    }
    for (std::size_t k = 0; k < c.size; ++k) {
        const std::size_t j = first + c.at[k];
        out[j] = finish(c.s[k], b.root_T[c.at[k]], v, j);
    }
}

}  // namespace

}  // namespace detail::black_batch

namespace batch = detail::black_batch;

void ImpliedBlackVolatilities(const BlackQuotesView& quotes, double* out) {
    const batch::InvertRegular lanes = batch::lanes_for(simd_path());
    for (std::size_t first = 0; first < quotes.size; first += batch::BLACK_BATCH_BLOCK) {
        const std::size_t count = std::min(batch::BLACK_BATCH_BLOCK, quotes.size - first);
        batch::invert_block(quotes, first, count, out, lanes);
    }
}

bool simd_path_supported(SimdPath path) { return batch::supported(path); }

SimdPath simd_path() {
    return static_cast<SimdPath>(batch::chosen_path().load(std::memory_order_relaxed));
}

bool set_simd_path(SimdPath path) {
    if (!batch::supported(path)) return false;
    batch::chosen_path().store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

}  // namespace cpp_core

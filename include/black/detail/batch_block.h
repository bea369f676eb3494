// The blocks of the batch Black inversion (black/implied_volatility_batch.h): the structures of
// arrays its stages pass over, and the lane stages of a block, one function per instruction set.
// Each of those functions is compiled in a file of its own (implied_volatility_batch_sse2.cpp,
// _avx2.cpp, _avx512.cpp), so that a build compiles the three side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "black/implied_volatility_batch.h"

namespace cpp_core::detail::black_batch {

// Quotes per block: each stage's loop reads and writes a few arrays of 2 KB, which stay in the
// first-level cache (blocks of 128 and 512 quotes measured 2% and 8% slower on a chain).
constexpr std::size_t BLACK_BATCH_BLOCK = 256;

// The quotes of a refinement step that need one form of b, compacted: at[m] is the quote's place
// in its branch's arrays, value[m] the form there. In a chain most quotes of either branch are in
// the small-t regime, so the Cody form, the costliest piece, is formed only for the others
// (gathered) rather than for all quotes and selected; in the central branches the small-t form
// likewise.
struct PickedQuotes {
    std::size_t size = 0;
    std::size_t padded = 0;  // size rounded up to LANE_PADDING (the last quote repeated)
    std::uint32_t at[BLACK_BATCH_BLOCK];
    double value[BLACK_BATCH_BLOCK];
};

// The widest SIMD register holds 8 doubles: a loop over a multiple of 8 quotes has no remainder,
// which the vectoriser would run on narrower registers and one quote at a time (for the Cody form,
// a few dozen quotes a block, a large share of its cost). The lane loops of a branch run over its
// quotes padded so (the last quote repeated; the results of the padding are never read).
constexpr std::size_t LANE_PADDING = 8;
static_assert(BLACK_BATCH_BLOCK % LANE_PADDING == 0, "a padded count stays within a block");

// n rounded up to a multiple of LANE_PADDING.
constexpr std::size_t padded_to_lanes(std::size_t n) {
    return (n + LANE_PADDING - 1) / LANE_PADDING * LANE_PADDING;
}

// Fills places size ... lanes - 1 of each array with its last value (size > 0 when lanes > size).
template <class... Arrays>
inline void repeat_last(std::size_t size, std::size_t lanes, Arrays*... arrays) {
    for (std::size_t m = size; m < lanes; ++m) ((arrays[m] = arrays[m - 1]), ...);
}

// The indices k < n with flag[k] set, in order (branch-free: every k is written, the count
// advances only for the flagged ones), padded with the last of them.
inline void pick(const std::int64_t* flag, std::size_t n, PickedQuotes& picked) {
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
        picked.at[m] = static_cast<std::uint32_t>(k);
        m += static_cast<std::size_t>(flag[k]);
    }
    picked.size = m;
    picked.padded = padded_to_lanes(m);
    repeat_last(m, picked.padded, picked.at);
}

// The quotes of a block in the lower wing (branch 1), compacted: at[k] is the quote's place in
// the block; ln_p = ln p, ln_Phi the guess's ln Phi(-z).
struct LowerWingQuotes {
    std::size_t size = 0;  // the quotes gathered
    // size padded to LANE_PADDING (the last quote repeated): the lane loops' count
    std::size_t lanes = 0;
    unsigned short at[BLACK_BATCH_BLOCK];
    double p[BLACK_BATCH_BLOCK], x[BLACK_BATCH_BLOCK], s_low[BLACK_BATCH_BLOCK],
        p_low[BLACK_BATCH_BLOCK];
    double s[BLACK_BATCH_BLOCK], ln_p[BLACK_BATCH_BLOCK], ln_Phi[BLACK_BATCH_BLOCK];
    double exp_half_x[BLACK_BATCH_BLOCK];
    double ds[BLACK_BATCH_BLOCK], q[BLACK_BATCH_BLOCK], ln_vega[BLACK_BATCH_BLOCK],
        bx[BLACK_BATCH_BLOCK];
    // 0 or 1, as wide as a double; cody: the step is taken and needs the Cody form
    std::int64_t active[BLACK_BATCH_BLOCK], asymptotic[BLACK_BATCH_BLOCK], cody[BLACK_BATCH_BLOCK];
    PickedQuotes by_cody;
};

// The quotes of a block in the upper wing (branch 4), compacted: at[k] is the quote's place in
// the block; headroom = p_max - p, the price's distance to its maximum, which the wing's
// objective takes.
struct UpperWingQuotes {
    std::size_t size = 0;  // the quotes gathered
    // size padded to LANE_PADDING (the last quote repeated): the lane loops' count
    std::size_t lanes = 0;
    unsigned short at[BLACK_BATCH_BLOCK];
    double p[BLACK_BATCH_BLOCK], x[BLACK_BATCH_BLOCK], s_high[BLACK_BATCH_BLOCK],
        p_high[BLACK_BATCH_BLOCK];
    double p_max[BLACK_BATCH_BLOCK], headroom[BLACK_BATCH_BLOCK], s[BLACK_BATCH_BLOCK],
        ds[BLACK_BATCH_BLOCK];
};

// The quotes of a block in a central branch, compacted: at[k] is the quote's place in the block.
struct CentralQuotes {
    std::size_t size = 0;  // the quotes gathered
    // size padded to LANE_PADDING (the last quote repeated): the lane loops' count
    std::size_t lanes = 0;
    unsigned short at[BLACK_BATCH_BLOCK];
    double s[BLACK_BATCH_BLOCK], p[BLACK_BATCH_BLOCK], x[BLACK_BATCH_BLOCK];
    double exp_half_x[BLACK_BATCH_BLOCK];
    // lane_start's points for the guess; lower: branch 2 (0 or 1, as wide as a double)
    double s_low[BLACK_BATCH_BLOCK], p_low[BLACK_BATCH_BLOCK], s_mid[BLACK_BATCH_BLOCK],
        p_mid[BLACK_BATCH_BLOCK], s_high[BLACK_BATCH_BLOCK], p_high[BLACK_BATCH_BLOCK];
    std::int64_t lower[BLACK_BATCH_BLOCK];
    double ds[BLACK_BATCH_BLOCK], q[BLACK_BATCH_BLOCK], b[BLACK_BATCH_BLOCK], E[BLACK_BATCH_BLOCK];
    // 0 or 1, as wide as a double; cody: the step is taken and needs the Cody form
    std::int64_t active[BLACK_BATCH_BLOCK], asymptotic[BLACK_BATCH_BLOCK], cody[BLACK_BATCH_BLOCK];
    std::int64_t small_t[BLACK_BATCH_BLOCK];  // the step is taken and needs the small-t form
    PickedQuotes by_cody, by_small_t;
};

// ImpliedBlackVolatility's reduction of each quote of a block to a normalised out-of-the-money
// price p, x = -|ln(F/K)| and p_max = e^{x/2}, then lane_start's branch points and branch, as
// loops on SIMD registers over the block's places; regular: the quote takes the ordinary
// inversion (0 or 1, as wide as a double). The others (sentinels, prices inverted from their
// logarithm, within rounding of the maximum, at the money) go through the same arithmetic, and
// their results are passed over.
struct BlockQuotes {
    double p[BLACK_BATCH_BLOCK], x[BLACK_BATCH_BLOCK], p_max[BLACK_BATCH_BLOCK];
    double root_T[BLACK_BATCH_BLOCK];
    std::int64_t regular[BLACK_BATCH_BLOCK], branch[BLACK_BATCH_BLOCK];
    double s_low[BLACK_BATCH_BLOCK], p_low[BLACK_BATCH_BLOCK], s_high[BLACK_BATCH_BLOCK],
        p_high[BLACK_BATCH_BLOCK], s_mid[BLACK_BATCH_BLOCK], p_mid[BLACK_BATCH_BLOCK];
};

// Settles the quotes that take a special path (one by one, by the scalar function) and gathers
// the others by branch: the lower wing, the upper wing and the central branches.
void split_block(const BlockQuotes& b, const BlackQuotesView& v, std::size_t first,
                 std::size_t count, double* out, LowerWingQuotes& w, UpperWingQuotes& u,
                 CentralQuotes& c);

// The lane stages of a block: lane_start over the quotes that need the inversion, the branches
// apart (split_block), the two wings and the central refinement; one function per instruction
// set, each compiled with the same body (black/detail/batch_stages.h). Where the compiler cannot
// target functions at an instruction set (not GCC or clang on x86-64), only SSE2's (the
// baseline) exists.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CPP_CORE_HAVE_SIMD_PATHS 1
#else
#define CPP_CORE_HAVE_SIMD_PATHS 0
#endif
void invert_regular_sse2(BlockQuotes& b, LowerWingQuotes& w, UpperWingQuotes& u, CentralQuotes& c,
                         const BlackQuotesView& v, std::size_t first, std::size_t count,
                         double* out);
#if CPP_CORE_HAVE_SIMD_PATHS
void invert_regular_avx2(BlockQuotes& b, LowerWingQuotes& w, UpperWingQuotes& u, CentralQuotes& c,
                         const BlackQuotesView& v, std::size_t first, std::size_t count,
                         double* out);
void invert_regular_avx512(BlockQuotes& b, LowerWingQuotes& w, UpperWingQuotes& u, CentralQuotes& c,
                           const BlackQuotesView& v, std::size_t first, std::size_t count,
                           double* out);
#endif

}  // namespace cpp_core::detail::black_batch

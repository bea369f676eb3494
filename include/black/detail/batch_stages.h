// The lane stages of the batch Black inversion over a block (black/detail/batch_block.h): the
// scalar function's stages in the same order and with the same expressions, as loops over
// structures of arrays that the compiler puts on SIMD registers (black/detail/lane_start.h,
// lower_wing_lanes.h, upper_wing_lanes.h, central_refinement.h: exp, log, Phi^-1 and Cody's
// functions in lanes).
// Every function here is inlined into invert_regular_body, which each instruction set's file
// compiles once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "black/detail/batch_block.h"
#include "black/detail/central_refinement.h"
#include "black/detail/lane_log_moneyness.h"
#include "black/detail/lane_start.h"
#include "black/detail/lower_wing_lanes.h"
#include "black/detail/quote.h"
#include "black/detail/upper_wing_lanes.h"
#include "numeric_constants.h"

namespace cpp_core::detail::black_batch {

CPP_CORE_LANE_INLINE void reduce_block(const BlackQuotesView& v, std::size_t first, std::size_t count,
                                       BlockQuotes& __restrict b) {
    const double* __restrict price = v.price + first;
    const double* __restrict F = v.F + first;
    const double* __restrict K = v.K + first;
    const double* __restrict theta = v.theta + first;
    const double* __restrict T = v.T + first;
    for (std::size_t i = 0; i < count; ++i) {
        const bool put = theta[i] < 0;
        const double maximum = put ? K[i] : F[i];
        const double other = put ? F[i] : K[i];
        const double d = maximum - other;  // the intrinsic value, where positive
        const double time_value = d > 0 ? time_value_in_the_money(price[i], maximum, other, d) : price[i];
        const double p = time_value / (std::sqrt(F[i]) * std::sqrt(K[i]));
        const double x = -std::fabs(lane_log_moneyness(F[i], K[i]));
        const double p_max = lane_exp(0.5 * x);
        b.p[i] = p;
        b.x[i] = x;
        b.p_max[i] = p_max;
        b.root_T[i] = root_of_time(T[i]);
        b.regular[i] = (price[i] < maximum) & (p >= DBL_MIN_) & (x < 0) & (p < p_max) &
                       log_moneyness_in_range(F[i], K[i]);
    }
}

template <unsigned Formed>
CPP_CORE_LANE_INLINE void start_block_with(std::size_t count, BlockQuotes& __restrict b) {
    for (std::size_t i = 0; i < count; ++i) {
        // The central guess is formed after the split, for the central quotes only.
        const LaneStart start = lane_start<Pieces::Select, false, Formed>(b.p[i], b.x[i], b.p_max[i]);
        b.branch[i] = start.branch;
        b.s_low[i] = start.s_low;
        b.p_low[i] = start.p_low;
        b.s_high[i] = start.s_high;
        b.p_high[i] = start.p_high;
        b.s_mid[i] = start.s_mid;
        b.p_mid[i] = start.p_mid;
    }
}

// lane_start over the block, forming only the pieces its quotes take, in one of three sets: a
// chain within |ln F/K| of about 3.4 (the high branch point's first rational at most), the same
// with none of the high branch point's rationals (within about 1.6), or all.
CPP_CORE_LANE_INLINE void start_block(std::size_t count, BlockQuotes& __restrict b) {
    unsigned pieces = 0;
    for (std::size_t i = 0; i < count; ++i) pieces |= start_pieces(b.x[i]);
    if ((pieces & (START_ERFCX_FAR | START_LOW_BEYOND_FIRST | START_HIGH_BEYOND_FIRST)) != 0) {
        start_block_with<START_ALL>(count, b);
    } else if ((pieces & START_HIGH_RATIONAL) != 0) {
        start_block_with<START_HIGH_RATIONAL>(count, b);
    } else {
        start_block_with<0>(count, b);
    }
}

// The Cody form of b (codys_at) or of b/nu (scaled_codys_at) at the quotes at[0 ... n-1] of a
// branch's arrays, into value[0 ... n-1]: gathered loads, which the restricted pointers tell the
// vectoriser cannot alias the results. e^{-x/2} is formed here, for these quotes only. Formed:
// the Cody pieces formed (cody_pieces_at).
template <bool CorrectArguments, unsigned Formed>
CPP_CORE_LANE_INLINE void codys_at_with(std::size_t n, const std::uint32_t* __restrict at, const double* __restrict x,
                                        const double* __restrict q, const double* __restrict s,
                                        const double* __restrict E, const double* __restrict exp_half_x,
                                        double* __restrict value) {
    for (std::size_t m = 0; m < n; ++m) {
        const std::size_t k = at[m];
        value[m] = lane_codys_normalised_black<Pieces::Select, CorrectArguments, Formed>(
            x[k], q[k], 0.5 * s[k], exp_half_x[k], lane_exp(-0.5 * x[k]), E[k]);
    }
}
template <unsigned Formed>
CPP_CORE_LANE_INLINE void scaled_codys_at_with(std::size_t n, const std::uint32_t* __restrict at,
                                               const double* __restrict x, const double* __restrict q,
                                               const double* __restrict s, const double* __restrict ln_vega,
                                               const double* __restrict exp_half_x, double* __restrict value) {
    for (std::size_t m = 0; m < n; ++m) {
        const std::size_t k = at[m];
        value[m] = lane_scaled_codys_normalised_black<Pieces::Select, Formed>(x[k], q[k], 0.5 * s[k], ln_vega[k],
                                                                             exp_half_x[k], lane_exp(-0.5 * x[k]));
    }
}

// The Cody pieces that the quotes at[0 ... n-1] take, widened to one of three sets: both terms
// by erfcx between the breakpoints alone (far out of the money, the lower wing's usual case),
// with the erf form near the money and the mixed form (the central branches' usual case), or all.
CPP_CORE_LANE_INLINE unsigned cody_pieces_at(std::size_t n, const std::uint32_t* __restrict at,
                                             const double* __restrict q, const double* __restrict s) {
    unsigned pieces = 0;
    for (std::size_t m = 0; m < n; ++m) pieces |= cody_pieces(q[at[m]], 0.5 * s[at[m]]);
    if (pieces == 0) return 0;
    return (pieces & ~unsigned{CODY_NEAR | CODY_MIXED}) == 0 ? unsigned{CODY_NEAR | CODY_MIXED} : unsigned{CODY_ALL};
}

template <bool CorrectArguments>
CPP_CORE_LANE_INLINE void codys_at(std::size_t n, const std::uint32_t* __restrict at, const double* __restrict x,
                                   const double* __restrict q, const double* __restrict s, const double* __restrict E,
                                   const double* __restrict exp_half_x, double* __restrict value) {
    const unsigned pieces = cody_pieces_at(n, at, q, s);
    if (pieces == 0) {
        codys_at_with<CorrectArguments, 0>(n, at, x, q, s, E, exp_half_x, value);
    } else if (pieces == (CODY_NEAR | CODY_MIXED)) {
        codys_at_with<CorrectArguments, CODY_NEAR | CODY_MIXED>(n, at, x, q, s, E, exp_half_x, value);
    } else {
        codys_at_with<CorrectArguments, CODY_ALL>(n, at, x, q, s, E, exp_half_x, value);
    }
}
CPP_CORE_LANE_INLINE void scaled_codys_at(std::size_t n, const std::uint32_t* __restrict at,
                                          const double* __restrict x, const double* __restrict q, const double* __restrict s,
                                          const double* __restrict ln_vega, const double* __restrict exp_half_x,
                                          double* __restrict value) {
    const unsigned pieces = cody_pieces_at(n, at, q, s);
    if (pieces == 0) {
        scaled_codys_at_with<0>(n, at, x, q, s, ln_vega, exp_half_x, value);
    } else if (pieces == (CODY_NEAR | CODY_MIXED)) {
        scaled_codys_at_with<CODY_NEAR | CODY_MIXED>(n, at, x, q, s, ln_vega, exp_half_x, value);
    } else {
        scaled_codys_at_with<CODY_ALL>(n, at, x, q, s, ln_vega, exp_half_x, value);
    }
}

// Whether the step after ds at s is taken: ds was not yet below DBL_EPSILON relative.
CPP_CORE_LANE_INLINE bool step_taken(double ds, double s) { return std::fabs(ds) > DBL_EPSILON_ * s; }

// The lower wing's guess in two passes, ln Phi(-z) and then Phi^-1, each leaving out a piece
// that no quote of the block takes (erfc's third rational; Phi^-1's upper half, which a guess
// below p_low does not reach), found from the values the pass itself forms: the same bits as
// the whole.
template <bool FarErfc>
CPP_CORE_LANE_INLINE void lower_wing_ln_Phi(LowerWingQuotes& __restrict w) {
    for (std::size_t k = 0; k < w.lanes; ++k) {
        const double x = w.x[k];
        w.ln_Phi[k] = lane_lower_wing_ln_Phi<Pieces::Select, FarErfc>(w.p[k], x, w.s_low[k], w.p_low[k], lane_log(-x));
        w.ln_p[k] = lane_log(w.p[k]);
        w.ds[k] = -DBL_MAX_;
    }
}
template <bool UpperHalf>
CPP_CORE_LANE_INLINE void lower_wing_guess_from_ln_Phi(LowerWingQuotes& __restrict w) {
    for (std::size_t k = 0; k < w.lanes; ++k) {
        w.s[k] = lane_lower_wing_guess_from_ln_Phi<Pieces::Select, UpperHalf>(w.x[k], w.ln_Phi[k]);
    }
}
CPP_CORE_LANE_INLINE void guess_lower_wing_body(LowerWingQuotes& __restrict w) {
    bool far_erfc = false;
    for (std::size_t k = 0; k < w.lanes; ++k) {
        far_erfc |= !(std::fabs(lower_wing_erfc_argument(w.x[k], w.s_low[k])) <= CODY_SECOND_BREAKPOINT);
    }
    far_erfc ? lower_wing_ln_Phi<true>(w) : lower_wing_ln_Phi<false>(w);
    bool upper_half = false;
    for (std::size_t k = 0; k < w.lanes; ++k) upper_half |= !(w.ln_Phi[k] < INVERSE_NORM_CDF_LN_SURELY_BELOW_HALF);
    upper_half ? lower_wing_guess_from_ln_Phi<true>(w) : lower_wing_guess_from_ln_Phi<false>(w);
}

// The small-t form of b/nu at every quote of the lower wing's arrays, forming only the pieces of
// Yprime in Formed.
template <unsigned Formed>
CPP_CORE_LANE_INLINE void scaled_small_t_with(std::size_t n, const double* __restrict q, const double* __restrict s,
                                              double* __restrict value) {
    for (std::size_t k = 0; k < n; ++k) value[k] = lane_scaled_small_t_normalised_black<Pieces::Select, Formed>(q[k], 0.5 * s[k]);
}

// The pieces of Yprime that the quotes taking the small-t form in this step need: those whose
// step is taken and that are in neither the asymptotic regime nor Cody's (cody: taken and in
// Cody's regime).
CPP_CORE_LANE_INLINE unsigned yprime_pieces_needed(std::size_t n, const double* __restrict q,
                                                   const std::int64_t* __restrict active,
                                                   const std::int64_t* __restrict asymptotic,
                                                   const std::int64_t* __restrict cody) {
    unsigned needed = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const bool small_t = (active[k] != 0) & (asymptotic[k] == 0) & (cody[k] == 0);
        needed |= small_t ? yprime_piece(q[k]) : 0u;
    }
    return needed;
}

// Only the pieces needed, in one of three sets: the tail alone (a lower wing), the tail and the
// near piece (central quotes), or all three; none when no quote takes the small-t form.
CPP_CORE_LANE_INLINE void scaled_small_t_values(unsigned needed, std::size_t n, const double* __restrict q,
                                                const double* __restrict s, double* __restrict value) {
    if (needed == 0) return;
    if (needed == YPRIME_TAIL) {
        scaled_small_t_with<YPRIME_TAIL>(n, q, s, value);
    } else if ((needed & YPRIME_FAR_TAIL) == 0) {
        scaled_small_t_with<YPRIME_TAIL | YPRIME_NEAR>(n, q, s, value);
    } else {
        scaled_small_t_with<YPRIME_ALL>(n, q, s, value);
    }
}

// The small-t form of b at the quotes at[0 ... n-1] of the central arrays, into value[0 ... n-1]
// (gathered loads), forming only the pieces of Yprime in Formed; small_t_at picks the set as
// scaled_small_t_values does.
template <unsigned Formed>
CPP_CORE_LANE_INLINE void small_t_at_with(std::size_t n, const std::uint32_t* __restrict at, const double* __restrict q,
                                          const double* __restrict s, const double* __restrict E,
                                          double* __restrict value) {
    for (std::size_t m = 0; m < n; ++m) {
        const std::size_t k = at[m];
        value[m] = lane_small_t_normalised_black<Pieces::Select, Formed>(q[k], 0.5 * s[k], E[k]);
    }
}
CPP_CORE_LANE_INLINE void small_t_at(unsigned needed, std::size_t n, const std::uint32_t* __restrict at,
                                     const double* __restrict q, const double* __restrict s, const double* __restrict E,
                                     double* __restrict value) {
    if (needed == 0) return;
    if (needed == YPRIME_TAIL) {
        small_t_at_with<YPRIME_TAIL>(n, at, q, s, E, value);
    } else if ((needed & YPRIME_FAR_TAIL) == 0) {
        small_t_at_with<YPRIME_TAIL | YPRIME_NEAR>(n, at, q, s, E, value);
    } else {
        small_t_at_with<YPRIME_ALL>(n, at, q, s, E, value);
    }
}

// The lower wing's Householder steps over the block; MayBeQuartic false: no quote of the block
// lies below LOWEST_BRANCH_QUARTIC_LIMIT, so the fourth-order step is not formed.
template <bool MayBeQuartic>
CPP_CORE_LANE_INLINE void lower_wing_steps(LowerWingQuotes& __restrict w) {
    for (std::size_t k = 0; k < w.lanes; ++k) {
        const double ds = lower_wing_householder_step<Pieces::Select, MayBeQuartic>(w.s[k], w.q[k], w.x[k], w.ln_p[k],
                                                                                   w.ln_vega[k], w.bx[k]);
        const bool active = w.active[k] != 0;
        w.s[k] = active ? w.s[k] + ds : w.s[k];
        w.ds[k] = active ? ds : w.ds[k];
    }
}

// The lower wing's refinement over the block: refine_lower_wing_in_lanes's steps, each taken by
// every quote whose previous step was not yet below DBL_EPSILON relative; the small-t form of
// b/nu is formed for all of them, the Cody form for those that need it (compacted), the
// asymptotic expansion quote by quote.
CPP_CORE_LANE_INLINE void refine_lower_wing_body(LowerWingQuotes& __restrict w) {
    bool any_quartic = false;
    for (std::size_t k = 0; k < w.lanes; ++k) any_quartic |= w.x[k] < LOWEST_BRANCH_QUARTIC_LIMIT;
    for (int i = 0; i < HOUSEHOLDER_ITERATIONS; ++i) {
        for (std::size_t k = 0; k < w.lanes; ++k) {
            const double s = w.s[k];
            const double x = w.x[k];
            const double q = x / s;
            const double ln_vega = lane_ln_vega(q, 0.5 * s);
            w.active[k] = step_taken(w.ds[k], s);
            w.asymptotic[k] = in_asymptotic_regime(x, s);
            w.q[k] = q;
            w.ln_vega[k] = ln_vega;
            w.cody[k] = step_taken(w.ds[k], s) & in_cody_regime(x, s);
        }
        scaled_small_t_values(yprime_pieces_needed(w.lanes, w.q, w.active, w.asymptotic, w.cody), w.lanes, w.q, w.s, w.bx);
        pick(w.cody, w.lanes, w.by_cody);
        scaled_codys_at(w.by_cody.padded, w.by_cody.at, w.x, w.q, w.s, w.ln_vega, w.exp_half_x,
                        w.by_cody.value);
        for (std::size_t m = 0; m < w.by_cody.size; ++m) w.bx[w.by_cody.at[m]] = w.by_cody.value[m];
        for (std::size_t k = 0; k < w.lanes; ++k) {
            if (w.active[k] & w.asymptotic[k]) w.bx[k] = asymptotic_expansion_of_scaled_normalised_black(w.q[k], 0.5 * w.s[k]);
        }
        any_quartic ? lower_wing_steps<true>(w) : lower_wing_steps<false>(w);
    }
}

// refine_central_in_lanes over the block: each step is taken by every quote whose previous step
// was not yet below DBL_EPSILON relative (the others keep their s); the small-t expansion of b is
// formed for all of them, the Cody form for those that need it (compacted), the asymptotic
// expansion (rare in a chain) quote by quote.
// The central branches' guess over the block (lane_start's, formed here for these quotes only).
CPP_CORE_LANE_INLINE void guess_central_body(CentralQuotes& __restrict c) {
    for (std::size_t k = 0; k < c.lanes; ++k) {
        c.s[k] = lane_central_start(c.p[k], c.x[k], c.exp_half_x[k], c.lower[k] != 0, c.s_low[k], c.p_low[k],
                                    c.s_mid[k], c.p_mid[k], c.s_high[k], c.p_high[k]);
    }
}

CPP_CORE_LANE_INLINE void refine_central_body(CentralQuotes& __restrict c) {
    for (std::size_t k = 0; k < c.lanes; ++k) {
        c.ds[k] = -DBL_MAX_;
    }
    for (int i = 0; i < HOUSEHOLDER_ITERATIONS; ++i) {
        for (std::size_t k = 0; k < c.lanes; ++k) {
            const double s = c.s[k];
            const double q = c.x[k] / s;
            c.active[k] = step_taken(c.ds[k], s);
            c.asymptotic[k] = in_asymptotic_regime(c.x[k], s);
            c.q[k] = q;
            c.cody[k] = step_taken(c.ds[k], s) & in_cody_regime(c.x[k], s);
            c.small_t[k] = step_taken(c.ds[k], s) & in_small_t_regime(c.x[k], s);
            c.E[k] = lane_vega_factor(q, 0.5 * s);
        }
        // The small-t form for the quotes that take it only (compacted): in the central branches
        // a quarter or more of a chain's quotes takes the Cody form instead.
        pick(c.small_t, c.lanes, c.by_small_t);
        small_t_at(yprime_pieces_needed(c.lanes, c.q, c.active, c.asymptotic, c.cody), c.by_small_t.padded,
                   c.by_small_t.at, c.q, c.s, c.E, c.by_small_t.value);
        for (std::size_t m = 0; m < c.by_small_t.size; ++m) c.b[c.by_small_t.at[m]] = c.by_small_t.value[m];
        pick(c.cody, c.lanes, c.by_cody);
        // The last step sets the result's digits: Cody's form with its arguments' rounding corrected.
        if (i + 1 < HOUSEHOLDER_ITERATIONS) {
            codys_at<false>(c.by_cody.padded, c.by_cody.at, c.x, c.q, c.s, c.E, c.exp_half_x, c.by_cody.value);
        } else {
            codys_at<true>(c.by_cody.padded, c.by_cody.at, c.x, c.q, c.s, c.E, c.exp_half_x, c.by_cody.value);
        }
        for (std::size_t m = 0; m < c.by_cody.size; ++m) c.b[c.by_cody.at[m]] = c.by_cody.value[m];
        for (std::size_t k = 0; k < c.lanes; ++k) {
            if (c.active[k] & c.asymptotic[k]) {
                HalfMoneynessExponentials unused;  // only the Cody form needs them
                c.b[k] = normalised_black_at(c.x[k], c.s[k], c.q[k], 0.5 * c.s[k], unused);
            }
        }
        for (std::size_t k = 0; k < c.lanes; ++k) {
            const double ds = central_householder_step(c.s[k], c.q[k], c.p[k], c.b[k], c.E[k]);
            const bool active = c.active[k] != 0;
            c.s[k] = active ? c.s[k] + ds : c.s[k];
            c.ds[k] = active ? ds : c.ds[k];
        }
    }
}

// The upper wing's guess over the block, and the start of its refinement.
CPP_CORE_LANE_INLINE void guess_upper_wing_body(UpperWingQuotes& __restrict u) {
    for (std::size_t k = 0; k < u.lanes; ++k) {
        u.s[k] = lane_upper_wing_guess(u.p[k], u.x[k], u.s_high[k], u.p_high[k], u.p_max[k]);
        u.headroom[k] = u.p_max[k] - u.p[k];
        u.ds[k] = -DBL_MAX_;
    }
}

// The upper wing's Householder steps over the block; MayBeQuartic false: no quote of the block
// lies below HIGHEST_BRANCH_QUARTIC_LIMIT, so the fourth-order step is not formed.
template <bool MayBeQuartic>
CPP_CORE_LANE_INLINE void upper_wing_steps(UpperWingQuotes& __restrict u) {
    for (std::size_t k = 0; k < u.lanes; ++k) {
        const bool active = step_taken(u.ds[k], u.s[k]);
        const double ds = upper_wing_householder_step<Pieces::Select, MayBeQuartic>(u.s[k], u.x[k], u.headroom[k]);
        u.s[k] = active ? u.s[k] + ds : u.s[k];
        u.ds[k] = active ? ds : u.ds[k];
    }
}

// refine_upper_wing_in_lanes over the block: each step taken by every quote whose previous step
// was not yet below DBL_EPSILON relative (the others keep their s).
CPP_CORE_LANE_INLINE void refine_upper_wing_body(UpperWingQuotes& __restrict u) {
    bool any_quartic = false;
    for (std::size_t k = 0; k < u.lanes; ++k) any_quartic |= u.x[k] < HIGHEST_BRANCH_QUARTIC_LIMIT;
    for (int i = 0; i < HOUSEHOLDER_ITERATIONS; ++i) any_quartic ? upper_wing_steps<true>(u) : upper_wing_steps<false>(u);
}

// The lane stages of a block: lane_start over the quotes that need the inversion, the branches
// apart, the two wings and the central refinement.
CPP_CORE_LANE_INLINE void invert_regular_body(BlockQuotes& b, LowerWingQuotes& w, UpperWingQuotes& u, CentralQuotes& c,
                                              const BlackQuotesView& v, std::size_t first, std::size_t count,
                                              double* out) {
    reduce_block(v, first, count, b);
    start_block(count, b);
    split_block(b, v, first, count, out, w, u, c);
    guess_lower_wing_body(w);
    refine_lower_wing_body(w);
    guess_upper_wing_body(u);
    refine_upper_wing_body(u);
    guess_central_body(c);
    refine_central_body(c);
}

}  // namespace cpp_core::detail::black_batch

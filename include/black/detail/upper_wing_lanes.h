// The upper wing (branch 4) of "Let's be rational" (P. Jäckel, Wilmott 2015, revised 2017,
// sections 4-5) in lanes: the guess from u(p) = Phi(-s/2), interpolated by a rational cubic on
// [p_high, p_max] and inverted through Phi^-1, and the Householder steps on
// ln((p_max - p)/(p_max - b(s))), with the expressions of upper_wing_guess and refine_upper_wing
// in the same order, and lane_exp, lane_log, lane_erfc, lane_erfcx_from_first_breakpoint and
// lane_inverse_norm_cdf in place of the C library's functions and Cody's scalar routines. The
// batch form runs them over blocks of quotes on SIMD registers, the scalar inversion
// (lets_be_rational_in_lanes) one quote at a time: the same bits either way.
//
// Domain: x < 0 and p_high < p < p_max = e^{x/2}. In this wing s lies above s_high > s_mid =
// sqrt(-2x), where h + t = x/s + s/2 > 0, so both arguments of erfcx in p_max - b(s) are
// positive and lane_erfcx_from_first_breakpoint (exact there for any argument >= 0) serves for
// both.
#pragma once

#include <cmath>

#include "black.h"
#include "black/detail/inversion.h"
#include "black/detail/lane_inverse_normal.h"
#include "black/detail/lane_log.h"
#include "black/detail/lane_math.h"
#include "black/detail/lane_start.h"
#include "black/detail/thresholds.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

// upper_wing_guess: Phi(-s_high/2) and the slopes of u(p) at p_high, the rational cubic of u on
// [p_high, p_max] with its control parameter fitted to u''(p_high) and raised to the
// shape-preserving minimum (the line from p_high where that fit is out of range or gives no
// positive u), then s = -2 Phi^-1(u).
template <Pieces P = Pieces::Select>
CPP_CORE_LANE_INLINE double lane_upper_wing_guess(double p, double x, double s_high, double p_high,
                                                  double p_max) {
    const double Phi_high = lane_erfc<P>(s_high * INV_TWO_SQRT_2) * 0.5;
    const double k = (x / s_high) * (x / s_high);
    const double u1_high = -0.5 * lane_exp(0.5 * k);
    const double u2_high = (k * (SQRT_HALF_PI * lane_exp(0.125 * s_high * s_high + k))) / s_high;
    const bool fitted = (-DBL_MAX_ROOT2 < u2_high) & (u2_high < DBL_MAX_ROOT2);
    // u(p) on [p_high, p_max] from Phi_high with slope u1_high down to 0 with slope -1/2, fitted
    // to u''(p_high) = u2_high at the left end.
    const double interpolated = lane_fitted_rational_cubic(p, false, p_high, p_max, Phi_high, 0.0,
                                                           u1_high, -0.5, u2_high, true);
    const double h = p_max - p_high;
    const double t = (p - p_high) / h;
    const double line = (0.5 * h * t + Phi_high * (1 - t)) * (1 - t);
    const double u = (fitted & (interpolated > 0)) ? interpolated : line;
    return -2 * lane_inverse_norm_cdf<P>(u, lane_log(u));
}

// The Householder step of refine_upper_wing at s, given p_max - p: third order, fourth order
// below HIGHEST_BRANCH_QUARTIC_LIMIT. With Pieces::Select, MayBeQuartic false forms only the
// third-order step (for a block with no x below the limit).
template <Pieces P = Pieces::Select, bool MayBeQuartic = true>
CPP_CORE_LANE_INLINE double upper_wing_householder_step(double s, double x, double p_max_minus_p) {
    const double q = x / s;
    const double E1 = lane_erfcx_from_first_breakpoint<P>((q + 0.5 * s) * INV_SQRT_2);
    const double E2 = lane_erfcx_from_first_breakpoint<P>(INV_SQRT_2 * (0.5 * s - q));
    const double lambda = SQRT_2_OVER_PI / (E2 + E1);  // nu / (p_max - b)
    const double nu = lane_exp(-0.5 * ((0.5 * s) * (0.5 * s) + q * q)) * INV_SQRT_2PI;
    const double g = lane_log(p_max_minus_p / (nu / lambda));
    const double n = -g / lambda;
    const BlackDerivativeRatios c = derivative_ratios(q, s);
    const double g2 = lambda + c.c2;
    const double g3 = (2 * lambda + 3 * c.c2) * lambda + c.c3;
    const bool quartic = x < HIGHEST_BRANCH_QUARTIC_LIMIT;
    if constexpr (P == Pieces::Branch) {
        if (!quartic) return householder3_step(n, g2, g3);
    }
    if constexpr (P == Pieces::Select && !MayBeQuartic) return householder3_step(n, g2, g3);
    const double c4 = fourth_derivative_ratio(q, s, c.c2, c.c3);
    const double g4 =
        c4 + lambda * (6 * lambda * (2 * c.c2 + lambda) + 3 * (c.c2 * c.c2) + 4 * c.c3);
    const double fourth = householder4_step(n, g2, g3, g4);
    if constexpr (P == Pieces::Branch) return fourth;
    const double third = householder3_step(n, g2, g3);
    return quartic ? fourth : third;
}

// refine_upper_wing with HOUSEHOLDER_ITERATIONS steps, one quote at a time.
inline double refine_upper_wing_in_lanes(double s, double p_max_minus_p, double x) {
    double ds = -DBL_MAX_;
    for (int i = 0; i < HOUSEHOLDER_ITERATIONS && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
        ds = upper_wing_householder_step<Pieces::Branch>(s, x, p_max_minus_p);
        s += ds;
    }
    return s;
}

}  // namespace cpp_core::detail

// The lower wing (branch 1) of "Let's be rational" (P. Jäckel, Wilmott 2015, revised 2017,
// sections 4-5) in lanes: the guess from the transformed function u(p), interpolated by a
// rational cubic and inverted through Phi^-1, and the Householder steps on 1/ln b(s) - 1/ln p,
// with the same expressions as lower_wing_guess and refine_lower_wing, in the same order, and
// lane_exp, lane_log, lane_erfc and lane_inverse_norm_cdf in place of the C library's functions.
// The batch form runs them over blocks of quotes on SIMD registers, the scalar inversion
// (lets_be_rational_in_lanes) one quote at a time: the same bits either way.
//
// One change of arithmetic: the guess needs Phi(-z) = cbrt(u)/cbrt(|x|) times a constant; it is
// formed by its logarithm (ln u - ln|x|)/3 + const, which the tail of Phi^-1 takes directly,
// and exponentiated only above the lower tail: within about 1e-13 relative (the error of ln u
// scaled by 1/3), far below the guess's own error, which the two Householder steps remove.
#pragma once

#include <cmath>

#include "black/detail/central_refinement.h"
#include "black/detail/inversion.h"
#include "black/detail/lane_inverse_normal.h"
#include "black/detail/lane_log.h"
#include "black/detail/lane_math.h"
#include "black/detail/lane_start.h"
#include "black/detail/normalised_black.h"
#include "black/detail/thresholds.h"
#include "numeric_constants.h"
#include "rationalcubic.h"

namespace cpp_core::detail {

constexpr double LOWER_WING_INV_SQRT_3 = 0.5773502691896257;
constexpr double LOWER_WING_SQRT_3 = 1.7320508075688772;
constexpr double LOWER_WING_TWO_PI = 6.283185307179586;
constexpr double LOWER_WING_TWO_PI_OVER_SQRT_27 = 1.2091995761561452;       // 2 pi / (3 sqrt 3)
constexpr double LOWER_WING_PI_OVER_6 = 0.5235987755982989;
constexpr double LOWER_WING_EIGHT_SQRT_3 = 13.856406460551018;
// ln of (3 sqrt 3 / (2 pi))^(1/3), the factor of cbrt(u/|x|) in the guess's Phi(-z).
constexpr double LOWER_WING_LN_CBRT_SQRT_27_OVER_TWO_PI = -0.06331954446906031;

// z = |x|/(sqrt 3 s_low) of the lower wing's guess, and the argument z/sqrt 2 of its erfc.
CPP_CORE_LANE_INLINE double lower_wing_z(double x, double s_low) { return (-x * LOWER_WING_INV_SQRT_3) / s_low; }
CPP_CORE_LANE_INLINE double lower_wing_erfc_argument(double x, double s_low) {
    return lower_wing_z(x, s_low) * INV_SQRT_2;
}

// The first part of lower_wing_guess for x < 0 and 0 < p < p_low, given ln|x|: ln Phi(-z) at the
// guess. With Pieces::Select, FarErfc false leaves out erfc's third rational (lane_erfc), for a
// block whose lower_wing_erfc_argument are all within CODY_SECOND_BREAKPOINT.
template <Pieces P = Pieces::Select, bool FarErfc = true>
CPP_CORE_LANE_INLINE double lane_lower_wing_ln_Phi(double p, double x, double s_low, double p_low, double ln_ax) {
    // u(s) = (2 pi/sqrt 27) |x| Phi(-z)^3, z = |x|/(sqrt 3 s), is nearly linear in p near 0.
    const double ax = -x;  // |x|
    const double z = lower_wing_z(x, s_low);
    const double z2 = z * z;
    const double Phiz = 0.5 * lane_erfc<P, FarErfc>(lower_wing_erfc_argument(x, s_low));
    const double phiz = lane_exp((-0.5 * z) * z) * INV_SQRT_2PI;
    const double Phiz2 = Phiz * Phiz;
    const double s_low2 = s_low * s_low;
    const double u_low = (LOWER_WING_TWO_PI_OVER_SQRT_27 * ax) * (Phiz2 * Phiz);
    const double u1_low = ((LOWER_WING_TWO_PI * z2) * Phiz2) * lane_exp(0.125 * s_low * s_low + z2);
    const double u2_low =
        (LOWER_WING_EIGHT_SQRT_3 * s_low * ax + (3 * s_low2 * (s_low2 - 8) - 8 * x * x) * Phiz / phiz) *
        (LOWER_WING_PI_OVER_6 * z2 / (s_low * s_low2)) * Phiz * lane_exp((z2 + z2) + 0.25 * s_low2);
    // The rational cubic of u(p) on [0, p_low] through u(0) = 0, u'(0) = 1 and u(p_low) = u_low,
    // u'(p_low) = u1_low, fitted to u''(p_low) = u2_low (enforce_shape true).
    const double interpolated =
        lane_fitted_rational_cubic(p, true, 0.0, p_low, 0.0, u_low, 1.0, u1_low, u2_low, true);
    const double t = p / p_low;
    const double u = interpolated > 0 ? interpolated : ((1 - t) * p_low + u_low * t) * t;
    // Phi(-z) at the guess, cbrt(u/|x|) (sqrt 27/(2 pi))^(1/3), by its logarithm, which the
    // tail of Phi^-1 needs.
    return (lane_log(u) - ln_ax) * ONE_THIRD + LOWER_WING_LN_CBRT_SQRT_27_OVER_TWO_PI;
}

// The second part: the guess s = |x|/(sqrt 3 z) from ln Phi(-z). With Pieces::Select, UpperHalf
// false for a block whose ln_Phi all lie below INVERSE_NORM_CDF_LN_SURELY_BELOW_HALF
// (lane_inverse_norm_cdf_from_log).
template <Pieces P = Pieces::Select, bool UpperHalf = true>
CPP_CORE_LANE_INLINE double lane_lower_wing_guess_from_ln_Phi(double x, double ln_Phi) {
    return std::fabs(x / (LOWER_WING_SQRT_3 * lane_inverse_norm_cdf_from_log<P, UpperHalf>(ln_Phi)));
}

// lower_wing_guess for x < 0 and 0 < p < p_low, given ln|x|.
template <Pieces P = Pieces::Select>
CPP_CORE_LANE_INLINE double lane_lower_wing_guess(double p, double x, double s_low, double p_low, double ln_ax) {
    return lane_lower_wing_guess_from_ln_Phi<P>(x, lane_lower_wing_ln_Phi<P>(p, x, s_low, p_low, ln_ax));
}

// b/nu at q = x/s, t = s/2 by the small-t expansion, and by the Cody form given ln nu, as
// scaled_normalised_black_and_ln_vega_at forms them.
template <Pieces P = Pieces::Select, unsigned Formed = YPRIME_ALL>
CPP_CORE_LANE_INLINE double lane_scaled_small_t_normalised_black(double q, double t) {
    return small_t_series(q, t, lane_yprime<P, Formed>(q));
}
template <Pieces P = Pieces::Select, unsigned Formed = CODY_ALL>
CPP_CORE_LANE_INLINE double lane_scaled_codys_normalised_black(double x, double q, double t, double ln_vega,
                                                               double exp_half_x, double exp_minus_half_x) {
    return lane_exp(-ln_vega) *
           lane_codys_normalised_black<P, false, Formed>(x, q, t, exp_half_x, exp_minus_half_x, lane_vega_factor(q, t));
}

// ln nu at q = x/s, t = s/2.
CPP_CORE_LANE_INLINE double lane_ln_vega(double q, double t) { return -HALF_LN_2PI - (q * q + t * t) * 0.5; }

// The Householder step of refine_lower_wing at s, q = x/s, given ln p, ln nu and b/nu: third
// order, fourth order below LOWEST_BRANCH_QUARTIC_LIMIT. With Pieces::Select, MayBeQuartic false
// forms only the third-order step (for a block with no x below the limit).
template <Pieces P = Pieces::Select, bool MayBeQuartic = true>
CPP_CORE_LANE_INLINE double lower_wing_householder_step(double s, double q, double x, double ln_p,
                                                        double ln_vega, double bx) {
    const double L = ln_vega + lane_log(bx);  // ln b
    const double lambda = 1 / bx;             // nu / b
    const double n = ((ln_p - L) * L / ln_p) / lambda;
    const BlackDerivativeRatios c = derivative_ratios(q, s);
    const double one_plus_2_over_L = 1 + 2 / L;
    const double g2 = c.c2 - lambda * one_plus_2_over_L;
    const double g3 = (2 + (6 / L) * (1 + 1 / L)) * (lambda * lambda) + c.c3 - 3 * lambda * c.c2 * one_plus_2_over_L;
    const bool quartic = x < LOWEST_BRANCH_QUARTIC_LIMIT;
    if constexpr (P == Pieces::Branch) {
        if (!quartic) return householder3_step(n, g2, g3);
    }
    if constexpr (P == Pieces::Select && !MayBeQuartic) return householder3_step(n, g2, g3);
    const double c4 = fourth_derivative_ratio(q, s, c.c2, c.c3);
    const double g4 = c4 - lambda * lambda * lambda * (6 + (1 / L) * (22 + (1 / L) * (36 + 24 / L))) +
                      (12 + (36 / L) * (1 + 1 / L)) * (lambda * lambda) * c.c2 -
                      3 * lambda * (c.c2 * c.c2) * one_plus_2_over_L - 4 * lambda * c.c3 * one_plus_2_over_L;
    const double fourth = householder4_step(n, g2, g3, g4);
    if constexpr (P == Pieces::Branch) return fourth;
    const double third = householder3_step(n, g2, g3);
    return quartic ? fourth : third;
}

// refine_lower_wing with HOUSEHOLDER_ITERATIONS steps, one quote at a time, given ln p and
// e^{x/2}; e^{-x/2} = lane_exp(-x/2) is formed only if a step needs the Cody form.
inline double refine_lower_wing_in_lanes(double s, double ln_p, double x, double exp_half_x) {
    double exp_minus_half_x = -1;  // not yet formed
    double ds = -DBL_MAX_;
    for (int i = 0; i < HOUSEHOLDER_ITERATIONS && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
        const double q = x / s;
        const double t = 0.5 * s;
        const double ln_vega = lane_ln_vega(q, t);
        double bx;
        if (in_asymptotic_regime(x, s)) {
            bx = asymptotic_expansion_of_scaled_normalised_black(q, t);
        } else if (in_cody_regime(x, s)) {
            if (exp_minus_half_x < 0) exp_minus_half_x = lane_exp(-0.5 * x);
            bx = lane_scaled_codys_normalised_black<Pieces::Branch>(x, q, t, ln_vega, exp_half_x, exp_minus_half_x);
        } else {
            bx = lane_scaled_small_t_normalised_black<Pieces::Branch>(q, t);
        }
        ds = lower_wing_householder_step<Pieces::Branch>(s, q, x, ln_p, ln_vega, bx);
        s += ds;
    }
    return s;
}

}  // namespace cpp_core::detail

// The first stage of "Let's be rational" (P. Jäckel, 2015, revised 2017, section 4) in lanes:
// the central point, the branch points, the choice of branch and the rational-cubic guess of
// the central branches, as straight-line arithmetic (selections instead of branches, exp in
// lanes), so that the batch form runs it on SIMD registers and the scalar inversion
// (lets_be_rational_in_lanes) gets the same bits one quote at a time. The expressions are those
// of central_point, low/high_branch_point_ratio, lower/upper_central_guess and the rational cubic
// (rationalcubic.h) with enforce_shape false, in the same order.
#pragma once

#include <cmath>

#include "black/detail/branch_points.h"
#include "black/detail/lane_math.h"
#include "black/detail/inversion.h"
#include "black/detail/thresholds.h"
#include "numeric_constants.h"
#include "rationalcubic.h"

namespace cpp_core::detail {

// Branches of the price: 1 and 4 the wings, 2 and 3 the central branches.
struct LaneStart {
    int branch;
    double s_low, p_low, s_high, p_high;  // the branch points
    double s;                             // the guess of the central branches (2, 3)
    double s_mid, p_mid;                  // the inflexion point
};

// The pieces of the first stage that a block may leave out (Pieces::Select) when none of its
// quotes takes them: erfcx's third rational at the central point (w beyond
// CODY_SECOND_BREAKPOINT), the low branch point's rationals beyond its first (g from
// LOW_BRANCH_POINT_BREAK_2 on), the high branch point's rationals (g from
// HIGH_BRANCH_POINT_BREAK_2 on) and those beyond its first (from HIGH_BRANCH_POINT_BREAK_3).
enum StartPieces : unsigned {
    START_ERFCX_FAR = 1,
    START_LOW_BEYOND_FIRST = 2,
    START_HIGH_RATIONAL = 4,
    START_HIGH_BEYOND_FIRST = 8,
    START_ALL = 15
};

// The pieces a quote at x < 0 may take, found from x alone (without w = sqrt(-x) and
// g = sqrt 2 w): each test on x is met wherever the test on w or g would be (a margin of 1e-12
// covers the rounding of w and g), so a block that forms these pieces forms all it needs.
CPP_CORE_LANE_INLINE unsigned start_pieces(double x) {
    constexpr double MARGIN = 1 - 1e-12;
    const double v = -x;  // w^2, g^2/2
    const bool erfcx_far = !(v <= CODY_SECOND_BREAKPOINT * CODY_SECOND_BREAKPOINT);
    const bool low_beyond = !(v < 0.5 * LOW_BRANCH_POINT_BREAK_2 * LOW_BRANCH_POINT_BREAK_2 * MARGIN);
    const bool high_rational = !(v < 0.5 * HIGH_BRANCH_POINT_BREAK_2 * HIGH_BRANCH_POINT_BREAK_2 * MARGIN);
    const bool high_beyond = !(v < 0.5 * HIGH_BRANCH_POINT_BREAK_3 * HIGH_BRANCH_POINT_BREAK_3 * MARGIN);
    return (erfcx_far ? START_ERFCX_FAR : 0u) | (low_beyond ? START_LOW_BEYOND_FIRST : 0u) |
           (high_rational ? START_HIGH_RATIONAL : 0u) | (high_beyond ? START_HIGH_BEYOND_FIRST : 0u);
}

template <Pieces P = Pieces::Select, bool BeyondFirst = true>
CPP_CORE_LANE_INLINE double lane_low_branch_point_ratio(double g) {
    if constexpr (P == Pieces::Branch) {
        if (g < LOW_BRANCH_POINT_BREAK_1) return low_branch_point_ratio_near_zero(g);
        const int piece = g < LOW_BRANCH_POINT_BREAK_2 ? 0 : (g < LOW_BRANCH_POINT_BREAK_3 ? 1 : 2);
        return branch_point_rational(g, LOW_BRANCH_POINT_NUMERATORS[piece], LOW_BRANCH_POINT_DENOMINATORS[piece]);
    }
    if constexpr (!BeyondFirst) {
        const double near_zero = low_branch_point_ratio_near_zero(g);
        const double rational = branch_point_rational(g, LOW_BRANCH_POINT_NUMERATORS[0], LOW_BRANCH_POINT_DENOMINATORS[0]);
        return g < LOW_BRANCH_POINT_BREAK_1 ? near_zero : rational;
    }
    const int piece = g < LOW_BRANCH_POINT_BREAK_2 ? 0 : (g < LOW_BRANCH_POINT_BREAK_3 ? 1 : 2);
    double n[7], d[6];
    for (int i = 0; i < 7; ++i) {
        n[i] = piece == 0 ? LOW_BRANCH_POINT_NUMERATORS[0][i]
                          : (piece == 1 ? LOW_BRANCH_POINT_NUMERATORS[1][i] : LOW_BRANCH_POINT_NUMERATORS[2][i]);
    }
    for (int i = 0; i < 6; ++i) {
        d[i] = piece == 0 ? LOW_BRANCH_POINT_DENOMINATORS[0][i]
                          : (piece == 1 ? LOW_BRANCH_POINT_DENOMINATORS[1][i] : LOW_BRANCH_POINT_DENOMINATORS[2][i]);
    }
    const double near_zero = low_branch_point_ratio_near_zero(g);
    const double rational = branch_point_rational(g, n, d);
    return g < LOW_BRANCH_POINT_BREAK_1 ? near_zero : rational;
}

template <Pieces P = Pieces::Select, bool Rational = true, bool BeyondFirst = true>
CPP_CORE_LANE_INLINE double lane_high_branch_point_ratio(double g) {
    if constexpr (P == Pieces::Branch) {
        if (g < HIGH_BRANCH_POINT_BREAK_1) return high_branch_point_ratio_near_zero(g);
        if (g < HIGH_BRANCH_POINT_BREAK_2) return high_branch_point_ratio_second_piece(g);
        const int piece = g < HIGH_BRANCH_POINT_BREAK_3 ? 0 : 1;
        return branch_point_rational(g, HIGH_BRANCH_POINT_NUMERATORS[piece], HIGH_BRANCH_POINT_DENOMINATORS[piece]);
    }
    if constexpr (!Rational || !BeyondFirst) {
        const double near_zero = high_branch_point_ratio_near_zero(g);
        const double second = high_branch_point_ratio_second_piece(g);
        if constexpr (!Rational) return g < HIGH_BRANCH_POINT_BREAK_1 ? near_zero : second;
        const double rational =
            branch_point_rational(g, HIGH_BRANCH_POINT_NUMERATORS[0], HIGH_BRANCH_POINT_DENOMINATORS[0]);
        return g < HIGH_BRANCH_POINT_BREAK_1 ? near_zero : (g < HIGH_BRANCH_POINT_BREAK_2 ? second : rational);
    }
    const bool third = g < HIGH_BRANCH_POINT_BREAK_3;
    double n[7], d[6];
    for (int i = 0; i < 7; ++i)
        n[i] = third ? HIGH_BRANCH_POINT_NUMERATORS[0][i] : HIGH_BRANCH_POINT_NUMERATORS[1][i];
    for (int i = 0; i < 6; ++i)
        d[i] = third ? HIGH_BRANCH_POINT_DENOMINATORS[0][i] : HIGH_BRANCH_POINT_DENOMINATORS[1][i];
    const double near_zero = high_branch_point_ratio_near_zero(g);
    const double second = high_branch_point_ratio_second_piece(g);
    const double rational = branch_point_rational(g, n, d);
    return g < HIGH_BRANCH_POINT_BREAK_1 ? near_zero : (g < HIGH_BRANCH_POINT_BREAK_2 ? second : rational);
}

// max(a, b) keeping a unless a < b, as rationalcubic.cpp.
CPP_CORE_LANE_INLINE double keep_first_unless_smaller(double a, double b) { return a < b ? b : a; }

// minimum_rational_cubic_control_parameter(d_l, d_r, s, enforce_shape) as selections, s the
// chord's slope: the smallest control parameter that keeps the interpolant monotone, convex or
// concave where the data are. (enforce_shape is a constant at every call: the selections on it
// fold away.)
CPP_CORE_LANE_INLINE double lane_minimum_control_parameter(double d_l, double d_r, double s,
                                                           bool enforce_shape) {
    const double unset = enforce_shape ? RATIONAL_CUBIC_LINEAR_LIMIT : -DBL_MAX_;
    const bool monotone = (d_l * s >= 0) & (d_r * s >= 0);
    const bool convex = (d_l <= s) & (s <= d_r);
    const bool concave = (d_l >= s) & (s >= d_r);
    const double r1 = monotone ? (!(std::fabs(s) < DBL_MIN_) ? (d_r + d_l) / s : unset) : -DBL_MAX_;
    const double r2_value = keep_first_unless_smaller(std::fabs((d_r - d_l) / (d_r - s)),
                                                      std::fabs((d_r - d_l) / (s - d_l)));
    const bool r2_degenerate = (std::fabs(s - d_l) < DBL_MIN_) | (std::fabs(d_r - s) < DBL_MIN_);
    const double r2 = (convex | concave) ? (r2_degenerate ? unset : r2_value) : unset;
    const double shaped = keep_first_unless_smaller(RATIONAL_CUBIC_PARAMETER_FLOOR, keep_first_unless_smaller(r1, r2));
    return (!monotone & !convex & !concave) ? RATIONAL_CUBIC_PARAMETER_FLOOR : shaped;
}

// rational_cubic_interpolation(p, x_l, x_r, y_l, y_r, d_l, d_r, r) with h = x_r - x_l, as
// selections (the same operations as the scalar function, on every lane).
CPP_CORE_LANE_INLINE double lane_rational_cubic(double p, double x_l, double h, double y_l,
                                                double y_r, double d_l, double d_r, double r) {
    const double t = (p - x_l) / h;
    const double u = 1 - t;
    const double t2 = t * t;
    const double u2 = u * u;
    const double a = ((h * d_l + r * y_l) * t) * u2;
    const double b = (y_r * t2) * t + ((r * y_r - d_r * h) * t2) * u;
    const double c = (u2 * y_l) * u;
    const double cubic = ((a + b) + c) / (((r - 3) * t) * u + 1);
    const double linear = y_r * t + y_l * u;
    const double interpolated = r >= RATIONAL_CUBIC_LINEAR_LIMIT ? linear : cubic;
    return std::fabs(h) <= 0 ? 0.5 * (y_l + y_r) : interpolated;
}

// The rational cubic on [x_l, x_r] through y_l, y_r with end slopes d_l, d_r, its control
// parameter fitted to the second derivative `second` at the right end (at_right) or at the left
// end, as rational_cubic_control_parameter_to_fit_second_derivative_at_right_side and _left_side
// form it (the fit's limits where the denominator vanishes), raised to the shape-preserving
// minimum and interpolated at p: the guesses of the central branches and of both wings.
CPP_CORE_LANE_INLINE double lane_fitted_rational_cubic(double p, bool at_right, double x_l,
                                                       double x_r, double y_l, double y_r,
                                                       double d_l, double d_r, double second,
                                                       bool enforce_shape) {
    const double h = x_r - x_l;
    const double numerator = 0.5 * h * second + (d_r - d_l);
    const double chord = (y_r - y_l) / h;  // the slope s of the minimum control parameter too
    const double denominator = at_right ? d_r - chord : chord - d_l;
    const double fitted = std::fabs(denominator) < DBL_MIN_
                              ? (numerator > 0 ? RATIONAL_CUBIC_LINEAR_LIMIT : RATIONAL_CUBIC_PARAMETER_FLOOR)
                              : numerator / denominator;
    const double r = keep_first_unless_smaller(
        fitted, lane_minimum_control_parameter(d_l, d_r, chord, enforce_shape));
    return lane_rational_cubic(p, x_l, h, y_l, y_r, d_l, d_r, r);
}

// 1 - erfcx(w) at the central point by its rational approximation in w (used for
// CENTRAL_APPROXIMATION_W_LOW <= w <= CENTRAL_APPROXIMATION_W_HIGH).
CPP_CORE_LANE_INLINE double central_point_rational(double w) {
    const double P = (((0.014069285713634565 * w + 0.1406918874460965) * w + 0.5768900120887374) * w +
                      1.1514967181784757) * w + 1.0000000000000002;
    const double Q = ((((0.012463320728346347 * w + 0.1358008134514386) * w + 0.6248608165864026) * w +
                       1.5089908593742722) * w + 1.9037494962421564) * w + 1;
    return w * (TWO_OVER_SQRT_PI - (P * w) / Q);
}

// 1/nu(x, s) = sqrt(2 pi) exp((h^2 + t^2)/2), as inverse_vega of the guesses.
CPP_CORE_LANE_INLINE double lane_inverse_vega(double x, double s) {
    const double q = x / s;
    return SQRT_2PI * lane_exp((q * q + (0.5 * s) * (0.5 * s)) * 0.5);
}

// The central branches' guess (lower_central_guess or upper_central_guess) from the branch
// points and the inflexion point of lane_start, for p in branch 2 or 3.
CPP_CORE_LANE_INLINE double lane_central_start(double p, double x, double p_max, bool lower, double s_low,
                                               double p_low, double s_mid, double p_mid, double s_high,
                                               double p_high) {
    const double inv_vega_mid = SQRT_2PI / p_max;
    const double inv_vega_end = lane_inverse_vega(x, lower ? s_low : s_high);
    // The rational cubic of s(p) with slopes ds/dp = 1/nu, fitted to a zero second derivative at
    // the inflexion point (the right end in branch 2, the left end in branch 3), enforce_shape
    // false.
    return lane_fitted_rational_cubic(p, lower, lower ? p_low : p_mid, lower ? p_mid : p_high,
                                      lower ? s_low : s_mid, lower ? s_mid : s_high,
                                      lower ? inv_vega_end : inv_vega_mid,
                                      lower ? inv_vega_mid : inv_vega_end, 0.0, false);
}

// For x < 0 and 0 < p < p_max = e^{x/2} (or NaN p: branch 4). With Pieces::Branch only the
// pieces that apply are formed, and the wings (branches 1 and 4) get no central guess (s = 0);
// without WithGuess no quote gets it (a batch forms it apart, for the central quotes only, by
// lane_central_start). With Pieces::Select, Formed leaves out the StartPieces no quote of a
// block takes (start_pieces).
template <Pieces P = Pieces::Select, bool WithGuess = true, unsigned Formed = START_ALL>
CPP_CORE_LANE_INLINE LaneStart lane_start(double p, double x, double p_max) {
    constexpr bool ERFCX_FAR = (Formed & START_ERFCX_FAR) != 0;
    constexpr bool LOW_BEYOND = (Formed & START_LOW_BEYOND_FIRST) != 0;
    constexpr bool HIGH_RATIONAL = (Formed & START_HIGH_RATIONAL) != 0;
    constexpr bool HIGH_BEYOND = (Formed & START_HIGH_BEYOND_FIRST) != 0;
    // central_point
    const double w = std::sqrt(-x);
    const double s_mid = SQRT_2 * w;
    const bool by_erfcx = (w < CENTRAL_APPROXIMATION_W_LOW) | (w > CENTRAL_APPROXIMATION_W_HIGH);
    double e_mid;
    if constexpr (P == Pieces::Branch) {
        e_mid = by_erfcx ? 1 - lane_erfcx_from_first_breakpoint<P>(w) : central_point_rational(w);
    } else {
        const double e_rational = central_point_rational(w);
        const double e_erfcx = 1 - lane_erfcx_from_first_breakpoint<P, ERFCX_FAR>(w);
        e_mid = by_erfcx ? e_erfcx : e_rational;
    }
    const double p_mid = (0.5 * p_max) * e_mid;
    // branch points and the branch
    const double s_low = s_mid - e_mid * SQRT_HALF_PI;
    const double p_low = p_max * lane_low_branch_point_ratio<P, LOW_BEYOND>(s_mid);
    const double s_high = (2 - e_mid) * SQRT_HALF_PI + s_mid;
    const double p_high = p_max * lane_high_branch_point_ratio<P, HIGH_RATIONAL, HIGH_BEYOND>(s_mid);
    const bool lower = p < p_mid;
    const int branch = lower ? (p < p_low ? 1 : 2) : (!(p <= p_high) ? 4 : 3);
    if constexpr (P == Pieces::Branch) {
        if (branch == 1 || branch == 4) return {branch, s_low, p_low, s_high, p_high, 0.0, s_mid, p_mid};
    }
    if constexpr (!WithGuess) return {branch, s_low, p_low, s_high, p_high, 0.0, s_mid, p_mid};
    const double s = lane_central_start(p, x, p_max, lower, s_low, p_low, s_mid, p_mid, s_high, p_high);
    return {branch, s_low, p_low, s_high, p_high, s, s_mid, p_mid};
}

}  // namespace cpp_core::detail

// Delbourgo-Gregory shape-preserving rational cubic interpolation on one interval and the
// convex fits of its control parameter used by the initial guesses of "Let's be rational"
// (the interpolant and the rules are derived in src/rationalcubic.cpp).
//
// Every function is defined for every double (no errors, no exceptions); NaN in the data
// gives NaN or one of the two limits below, as stated per function.
#pragma once

namespace cpp_core {

// A control parameter at or above 2/DBL_EPSILON^2 = 2^105 makes the interpolant exactly linear.
constexpr double RATIONAL_CUBIC_LINEAR_LIMIT = 40564819207303340847894502572032.0;
// -(1 - sqrt(DBL_EPSILON)) = -(1 - 2^-26): just above -1, where the denominator
// 1 + (r - 3) t (1 - t) could vanish on [0, 1]. The smallest parameter the fits return.
constexpr double RATIONAL_CUBIC_PARAMETER_FLOOR = -67108863.0 / 67108864.0;

// The rational cubic through (x_l, y_l) and (x_r, y_r) with slopes d_l and d_r, control
// parameter r > -1 (r = 3: the cubic Hermite interpolant), evaluated at x (extrapolates outside
// [x_l, x_r], where the denominator may vanish). The end values are reproduced exactly;
// x_r == x_l gives (y_l + y_r)/2; r >= RATIONAL_CUBIC_LINEAR_LIMIT (+inf included) the chord.
// Within 16 DBL_EPSILON (1 + |r|) (|y_l| + |y_r| + h (|d_l| + |d_r|)) / (1 + (r - 3) t (1 - t))
// of exact arithmetic (h = x_r - x_l, t = (x - x_l)/h; the bound tests/cpp/test_rationalcubic.cpp
// checks against extended precision for -0.9 < r < 40 and -1/4 <= t <= 6/5, wherever the
// denominator is at least 1/4).
double rational_cubic_interpolation(double x, double x_l, double x_r, double y_l, double y_r,
                                    double d_l, double d_r, double r);

// The control parameter for which the interpolant has the given second derivative at x_l
// (resp. x_r), raised where needed to the smallest one that keeps the data's monotonicity and
// convexity (enforce_shape: also where that requires the chord). Never below
// RATIONAL_CUBIC_PARAMETER_FLOOR unless NaN; RATIONAL_CUBIC_LINEAR_LIMIT where the fit
// degenerates towards the chord.
double convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative,
    bool enforce_shape);
double convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative,
    bool enforce_shape);

}  // namespace cpp_core

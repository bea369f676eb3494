// Delbourgo-Gregory shape-preserving rational cubic interpolation on one interval and
// the rules that pick its control parameter.
#pragma once

namespace cpp_core {

// A control parameter at or above 2/DBL_EPSILON^2 = 2^105 makes the interpolant exactly linear.
constexpr double RATIONAL_CUBIC_LINEAR_LIMIT = 40564819207303340847894502572032.0;
// -(1 - sqrt(DBL_EPSILON)) = -(1 - 2^-26): just above -1, where the denominator
// 1 + (r - 3) t (1 - t) could vanish on [0, 1].
constexpr double RATIONAL_CUBIC_PARAMETER_FLOOR = -67108863.0 / 67108864.0;

double rational_cubic_interpolation(double x, double x_l, double x_r, double y_l, double y_r,
                                    double d_l, double d_r, double r);
double rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative);
double rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative);
double minimum_rational_cubic_control_parameter(double d_l, double d_r, double s, bool enforce_shape);
double convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative,
    bool enforce_shape);
double convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative,
    bool enforce_shape);

}  // namespace cpp_core

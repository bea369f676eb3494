// Delbourgo-Gregory shape-preserving rational cubic interpolation on one interval and
// the rules that pick its control parameter.
#pragma once

namespace cpp_core {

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

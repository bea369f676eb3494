// Internals of the rational cubic: the plain second-derivative fits and the minimum control
// parameter for shape preservation, which the convex fits of rationalcubic.h combine. Exposed
// for the native tests and the fuzz targets only.
#pragma once

namespace cpp_core {
namespace detail {

// f''(x_l) = 2 [r (s - d_l) - (d_r - d_l)] / h (resp. f''(x_r) = 2 [r (d_r - s) - (d_r - d_l)] / h,
// s the chord's slope) solved for r, not clamped: the result may lie below -1. Where the
// denominator is below DBL_MIN in magnitude: RATIONAL_CUBIC_LINEAR_LIMIT for a positive
// numerator, RATIONAL_CUBIC_PARAMETER_FLOOR otherwise (NaN included).
double rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative);
double rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative);

// The smallest r that keeps the interpolant monotone (r >= (d_l + d_r)/s) and convex or concave
// wherever the end slopes d_l, d_r and the chord slope s allow it; at least
// RATIONAL_CUBIC_PARAMETER_FLOOR, which is also the answer for NaN data and for data that are
// neither monotone, convex nor concave. enforce_shape asks for RATIONAL_CUBIC_LINEAR_LIMIT where
// only the chord keeps the shape.
double minimum_rational_cubic_control_parameter(double d_l, double d_r, double s, bool enforce_shape);

}  // namespace detail
}  // namespace cpp_core

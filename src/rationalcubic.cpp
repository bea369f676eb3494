// Delbourgo & Gregory, "Shape preserving piecewise rational interpolation", SIAM J. Sci.
// Stat. Comput. 6 (1985), in the form used by P. Jäckel, "Let's be rational" (2015):
//
//   f(t) = [y_r t^3 + (r y_r - h d_r) t^2 (1-t) + (r y_l + h d_l) t (1-t)^2 + y_l (1-t)^3]
//          / [1 + (r - 3) t (1-t)],        t = (x - x_l)/h,  h = x_r - x_l.
//
// f matches values and first derivatives at both ends for every r; r = 3 gives the cubic
// Hermite interpolant and r -> infinity the chord. For r > -1 the denominator stays
// positive on [0, 1] since t (1-t) <= 1/4. The second derivative at either end is linear
// in r, which gives the closed-form fits below; the minimum control parameter keeps the
// interpolant monotone (r >= (d_l + d_r)/s) and convex or concave
// (r >= max(|(d_r - d_l)/(d_r - s)|, |(d_r - d_l)/(s - d_l)|)) wherever the end data allow.
#include "rationalcubic.h"

#include <cmath>

#include "numeric_constants.h"
#include "rationalcubic/detail/control_parameter.h"

namespace cpp_core {
namespace {

// Takes b only if a < b: a NaN in a propagates, a NaN in b is ignored.
inline double max_keep_first_unless_smaller(double a, double b) { return a < b ? b : a; }

inline double control_parameter_from_fit(double numerator, double denominator) {
    if (std::fabs(denominator) < DBL_MIN_)
        return numerator > 0 ? RATIONAL_CUBIC_LINEAR_LIMIT : RATIONAL_CUBIC_PARAMETER_FLOOR;
    return numerator / denominator;
}

}  // namespace

double rational_cubic_interpolation(double x, double x_l, double x_r, double y_l, double y_r,
                                    double d_l, double d_r, double r) {
    const double h = x_r - x_l;
    if (std::fabs(h) <= 0) return 0.5 * (y_l + y_r);
    const double t = (x - x_l) / h;
    const double u = 1 - t;
    if (r >= RATIONAL_CUBIC_LINEAR_LIMIT) return y_r * t + y_l * u;
    const double t2 = t * t;
    const double u2 = u * u;
    const double a = ((h * d_l + r * y_l) * t) * u2;
    const double b = (y_r * t2) * t + ((r * y_r - d_r * h) * t2) * u;
    const double c = (u2 * y_l) * u;
    const double numerator = (a + b) + c;
    const double denominator = ((r - 3) * t) * u + 1;
    return numerator / denominator;
}

namespace detail {

// f''(x_l) = 2 [r (s - d_l) - (d_r - d_l)] / h, solved for r.
double rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative) {
    const double h = x_r - x_l;
    const double numerator = 0.5 * h * second_derivative + (d_r - d_l);
    const double denominator = (y_r - y_l) / h - d_l;
    return control_parameter_from_fit(numerator, denominator);
}

// f''(x_r) = 2 [r (d_r - s) - (d_r - d_l)] / h, solved for r.
double rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative) {
    const double h = x_r - x_l;
    const double numerator = 0.5 * h * second_derivative + (d_r - d_l);
    const double denominator = d_r - (y_r - y_l) / h;
    return control_parameter_from_fit(numerator, denominator);
}

double minimum_rational_cubic_control_parameter(double d_l, double d_r, double s, bool enforce_shape) {
    const bool monotone = d_l * s >= 0 && d_r * s >= 0;
    const bool convex = d_l <= s && s <= d_r;
    const bool concave = d_l >= s && s >= d_r;
    if (!monotone && !convex && !concave) return RATIONAL_CUBIC_PARAMETER_FLOOR;
    double r1 = -DBL_MAX_;
    double r2 = -DBL_MAX_;
    if (monotone) {
        if (!(std::fabs(s) < DBL_MIN_))
            r1 = (d_r + d_l) / s;
        else if (enforce_shape)
            r1 = RATIONAL_CUBIC_LINEAR_LIMIT;
    }
    if (convex || concave) {
        if (!(std::fabs(s - d_l) < DBL_MIN_ || std::fabs(d_r - s) < DBL_MIN_))
            r2 = max_keep_first_unless_smaller(std::fabs((d_r - d_l) / (d_r - s)),
                                               std::fabs((d_r - d_l) / (s - d_l)));
        else if (enforce_shape)
            r2 = RATIONAL_CUBIC_LINEAR_LIMIT;
    } else if (enforce_shape) {
        // Monotone, but the chord disagrees with the end slopes: only the line keeps the shape.
        r2 = RATIONAL_CUBIC_LINEAR_LIMIT;
    }
    return max_keep_first_unless_smaller(RATIONAL_CUBIC_PARAMETER_FLOOR,
                                         max_keep_first_unless_smaller(r1, r2));
}

}  // namespace detail

namespace {

using SecondDerivativeFit = double (*)(double, double, double, double, double, double, double);

// The parameter that fits the second derivative, raised where needed to the smallest one that
// keeps the shape.
double fit_raised_to_shape_preserving_minimum(SecondDerivativeFit fit, double x_l, double x_r,
                                              double y_l, double y_r, double d_l, double d_r,
                                              double second_derivative, bool enforce_shape) {
    const double r = fit(x_l, x_r, y_l, y_r, d_l, d_r, second_derivative);
    const double s = (y_r - y_l) / (x_r - x_l);
    const double r_min = detail::minimum_rational_cubic_control_parameter(d_l, d_r, s, enforce_shape);
    return max_keep_first_unless_smaller(r, r_min);
}

}  // namespace

double convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative,
    bool enforce_shape) {
    return fit_raised_to_shape_preserving_minimum(
        detail::rational_cubic_control_parameter_to_fit_second_derivative_at_left_side, x_l, x_r, y_l,
        y_r, d_l, d_r, second_derivative, enforce_shape);
}

double convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
    double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double second_derivative,
    bool enforce_shape) {
    return fit_raised_to_shape_preserving_minimum(
        detail::rational_cubic_control_parameter_to_fit_second_derivative_at_right_side, x_l, x_r,
        y_l, y_r, d_l, d_r, second_derivative, enforce_shape);
}

}  // namespace cpp_core

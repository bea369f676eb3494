// W. J. Cody, "Rational Chebyshev approximations for the error function",
// Mathematics of Computation 23 (1969), 631-637; coefficients as in the routine
// CALERF of the SPECFUN package (1990).
//
// Three ranges in y = |x|:
//   y <= 0.46875        erf(x) = x * R1(x^2)
//   0.46875 < y <= 4    erfc(y) = exp(-y^2) * R2(y)
//   4 < y               erfc(y) = exp(-y^2) * (1/sqrt(pi) - z N(z)/M(z)) / y,  z = 1/y^2
// exp(-y^2) is formed as exp(-yh^2) * exp(-(y - yh)(y + yh)) with yh = y truncated to a
// multiple of 1/16, so that yh^2 is exact and the rounding of y^2 (whose absolute error
// grows like y^2 * eps) does not enter the exponent.
//
// Differences to CALERF: no small-argument cut-off (x^2 may underflow to 0); erf is
// 1 - erfc rather than (0.5 - erfc) + 0.5; erfcx has no large-argument cut-offs for
// positive x and saturates at DBL_MAX below -26.6287357137514 (about
// -sqrt(ln(DBL_MAX / 2)), beyond which 2 exp(x^2) overflows).
#include "erf_cody.h"

#include <cmath>

#include "numeric_constants.h"

namespace cpp_core {
namespace {

constexpr double FIRST_BREAKPOINT = 0.46875;
constexpr double SECOND_BREAKPOINT = 4.0;
constexpr double ERFC_CUT_OFF = 26.543;
constexpr double ERFCX_OVERFLOW_BOUND = -26.6287357137514;

// Small range: erf(x) / x in y = x^2, degree 4 over 4 with monic denominator.
constexpr double A1 = 3.16112374387056560e00;
constexpr double A2 = 1.13864154151050156e02;
constexpr double A3 = 3.77485237685302021e02;
constexpr double A4 = 3.20937758913846947e03;
constexpr double A5 = 1.85777706184603153e-1;
constexpr double B1 = 2.36012909523441209e01;
constexpr double B2 = 2.44024637934444173e02;
constexpr double B3 = 1.28261652607737228e03;
constexpr double B4 = 2.84423683343917062e03;

// Middle range: exp(y^2) erfc(y) in y, degree 8 over 8 with monic denominator.
constexpr double C1 = 5.64188496988670089e-1;
constexpr double C2 = 8.88314979438837594e00;
constexpr double C3 = 6.61191906371416295e01;
constexpr double C4 = 2.98635138197400131e02;
constexpr double C5 = 8.81952221241769090e02;
constexpr double C6 = 1.71204761263407058e03;
constexpr double C7 = 2.05107837782607147e03;
constexpr double C8 = 1.23033935479799725e03;
constexpr double C9 = 2.15311535474403846e-8;
constexpr double D1 = 1.57449261107098347e01;
constexpr double D2 = 1.17693950891312499e02;
constexpr double D3 = 5.37181101862009858e02;
constexpr double D4 = 1.62138957456669019e03;
constexpr double D5 = 3.29079923573345963e03;
constexpr double D6 = 4.36261909014324716e03;
constexpr double D7 = 3.43936767414372164e03;
constexpr double D8 = 1.23033935480374942e03;

// Large range: the correction to the leading asymptotic term 1/(sqrt(pi) y), in z = 1/y^2,
// degree 5 over 5 with monic denominator.
constexpr double P1 = 3.05326634961232344e-1;
constexpr double P2 = 3.60344899949804439e-1;
constexpr double P3 = 1.25781726111229246e-1;
constexpr double P4 = 1.60837851487422766e-2;
constexpr double P5 = 6.58749161529837803e-4;
constexpr double P6 = 1.63153871373020978e-2;
constexpr double Q1 = 2.56852019228982242e00;
constexpr double Q2 = 1.87295284992346047e00;
constexpr double Q3 = 5.27905102951428412e-1;
constexpr double Q4 = 6.05183413124413191e-2;
constexpr double Q5 = 2.33520497626869185e-3;

// erf(x)/x as a function of y = x^2.
inline double r1(double y) {
    const double numerator = (((A5 * y + A1) * y + A2) * y + A3) * y + A4;
    const double denominator = (((y + B1) * y + B2) * y + B3) * y + B4;
    return numerator / denominator;
}

// exp(y^2) erfc(y) for 0.46875 < y <= 4.
inline double r2(double y) {
    const double numerator =
        (((((((C9 * y + C1) * y + C2) * y + C3) * y + C4) * y + C5) * y + C6) * y + C7) * y + C8;
    const double denominator =
        (((((((y + D1) * y + D2) * y + D3) * y + D4) * y + D5) * y + D6) * y + D7) * y + D8;
    return numerator / denominator;
}

// exp(y^2) erfc(y) for y > 4. When y*y overflows, z = 0 and only 1/(sqrt(pi) y) remains.
inline double r3(double y) {
    const double z = 1.0 / (y * y);
    const double n = ((((P6 * z + P1) * z + P2) * z + P3) * z + P4) * z + P5;
    const double m = ((((z + Q1) * z + Q2) * z + Q3) * z + Q4) * z + Q5;
    return (INV_SQRT_PI - (z * n) / m) / y;
}

inline double scaled_erfc_above_first_breakpoint(double y) {
    return y <= SECOND_BREAKPOINT ? r2(y) : r3(y);
}

// exp(-y^2) split as exp(-yh^2) * exp(-(y - yh)(y + yh)), yh = trunc(16 y) / 16.
inline double exp_minus_square(double y) {
    const double yh = std::trunc(16.0 * y) * 0.0625;
    return std::exp(-yh * yh) * std::exp(-(y - yh) * (y + yh));
}

// erfc(|x|) for 0.46875 < |x| < 26.543 (or NaN).
inline double erfc_of_abs_middle_and_large(double y) {
    const double r = scaled_erfc_above_first_breakpoint(y);
    return exp_minus_square(y) * r;
}

}  // namespace

double erfc_cody(double x) {
    const double y = std::fabs(x);
    if (y <= FIRST_BREAKPOINT) return 1.0 - r1(x * x) * x;
    if (y >= ERFC_CUT_OFF) return x < 0 ? 2.0 : 0.0;
    const double r = erfc_of_abs_middle_and_large(y);
    return x < 0 ? 2.0 - r : r;
}

double erf_cody(double x) {
    const double y = std::fabs(x);
    if (y <= FIRST_BREAKPOINT) return r1(x * x) * x;
    if (y >= ERFC_CUT_OFF) return x < 0 ? -1.0 : 1.0;
    const double r = erfc_of_abs_middle_and_large(y);
    return x < 0 ? r - 1.0 : 1.0 - r;
}

double erfcx_cody(double x) {
    const double y = std::fabs(x);
    if (y <= FIRST_BREAKPOINT) return (1.0 - x * r1(x * x)) * std::exp(x * x);
    if (x < ERFCX_OVERFLOW_BOUND) return DBL_MAX_;
    const double r = scaled_erfc_above_first_breakpoint(y);
    if (x < 0) {
        // erfcx(x) = 2 exp(x^2) - erfcx(|x|), with exp(x^2) split like exp(-y^2) above
        // (trunc rounds toward zero, so |xh| <= |x|).
        const double xh = std::trunc(16.0 * x) * 0.0625;
        const double u = std::exp(xh * xh);
        const double v = std::exp((x - xh) * (x + xh));
        const double w = v * u;
        return (w + w) - r;
    }
    return r;
}

double erfcx_cody_above_threshold(double x) { return scaled_erfc_above_first_breakpoint(x); }

}  // namespace cpp_core

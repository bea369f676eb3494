// The standard normal distribution function, its inverse and the inverse error function.
//
// Phi(z) = erfc(-z/sqrt(2))/2 with Cody's erfc, except in the far lower tail z <= -10,
// where the rounding of -z/sqrt(2) would cost several tens of ulp (the relative error of
// erfc(y) is about 2 y^2 times the relative error of y) and the asymptotic series of the
// Mills ratio (Abramowitz & Stegun 26.2.12) is used instead:
//   Phi(z) = phi(z)/|z| * (1 - 1/z^2 + 3/z^4 - 15/z^6 + ...).
//
// The inverse is one piecewise rational approximation: a rational function of (p - 1/2)^2
// for the central range |p - 1/2| < Phi(1) - 1/2, and five rational functions of
// r = sqrt(-ln p) for the tails, accurate to about 1e-15 relative without refinement.
// erf^-1(x) = Phi^-1((1 + x)/2)/sqrt(2), with the probability formed as x/2 + 1/2 (or
// 1/2 - x/2 for the upper tail) so that no digits are lost in 1 + x near x = -1.
#include "normaldistribution.h"

#include <cmath>

#include "erf_cody.h"
#include "numeric_constants.h"

namespace cpp_core {
namespace {

// The square of the half width as computed in double arithmetic: 0.11651623566859805.
constexpr double CENTRAL_OFFSET = INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH * INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH;

// Central piece: Phi^-1(1/2 + u) = u * N0(w)/D0(w), w = c2 - u^2.
inline double central_inverse(double u) {
    const double w = CENTRAL_OFFSET - u * u;
    const double n = ((((((-7.5893988140125925 * w + 134.23324350265386) * w + 690.4892420614086) * w +
                          749.9778145665792) * w + 301.8705419229339) * w + 50.2605721673031) * w +
                      2.929589546983088);
    const double d = (((((179.2270085081026 * w + 479.12391450975673) * w + 386.82120854041744) * w +
                         129.4041204487553) * w + 18.9185380745746) * w + 1);
    return (n / d) * u;
}

// N(r) / (r M(r) + 1) with N of degree 5 and M of degree 4, coefficients from the highest power.
inline double tail_piece(double r, double n5, double n4, double n3, double n2, double n1, double n0,
                         double m4, double m3, double m2, double m1, double m0) {
    const double n = ((((n5 * r + n4) * r + n3) * r + n2) * r + n1) * r + n0;
    const double m = (((m4 * r + m3) * r + m2) * r + m1) * r + m0;
    return n / (r * m + 1);
}

// Lower tail: Phi^-1(p) for p = exp(-r^2), a negative number. NaN r takes the last piece.
inline double tail_inverse(double r) {
    if (r < 2.05)
        return tail_piece(r, -13.054072340494093, -83.38389400363697, -74.59468772604593,
                          65.45129211026145, 47.17059060074069, 3.691562302945566,
                          0.0001829517485205353, 9.221688797873743, 59.270122556046076,
                          71.81381218257926, 20.837211328697755);
    if (r < 3.41)
        return tail_piece(r, -1.2013147879435526, -10.059163395686461, -18.12544277917892,
                          0.6839737025659153, 14.49177828689122, 3.234017911631797,
                          1.0957576098829594e-5, 0.8488489219914925, 7.136981105610977,
                          14.6563706651768, 8.882093177330434);
    if (r < 6.7)
        return tail_piece(r, -0.15414319494013598, -2.8699061335882528, -11.070534689309367,
                          -5.163392911552553, 9.948372431703657, 3.1252235780087583,
                          1.3565983564441297e-7, 0.1089797223413183, 2.030707606430904,
                          8.108634112236153, 7.076769154309171);
    if (r < 12.9)
        return tail_piece(r, -0.01612303318390145, -0.47595169546783217, -2.9644251353150604,
                          -3.688196041019692, 2.250881388987032, 2.6161264950897283,
                          3.0848093570966786e-9, 0.011400087282177594, 0.336637464056264,
                          2.128203027215319, 3.251745516903592);
    return tail_piece(r, -0.0010566357727202584, -0.06512759375378167, -0.8638518121921376,
                      -2.589445156846573, -0.04279965073450209, 2.32268490478723,
                      2.3135343206304887e-11, 0.0007471447992167226, 0.04605497451247444,
                      0.613208413291975, 1.9361316119254413);
}

}  // namespace

double norm_cdf(double z) {
    if (!(z <= NORM_CDF_SERIES_THRESHOLD)) return 0.5 * erfc_cody(-z * INV_SQRT_2);
    // Mills-ratio series, two terms per round: term_i = g * ((4i-3)/q - (4i-3)(4i-1)/q^2)
    // with g the running product (4i-5)!!/q^(2i-2). It is asymptotic, so summation also
    // stops as soon as the terms no longer decrease.
    double sum = 1.0;
    if (!(z < NORM_CDF_SERIES_CUT_OFF)) {
        const double q = z * z;
        double i = 1.0, g = 1.0, last = DBL_MAX_;
        for (;;) {
            const double a = (4.0 * i - 3.0) / q;
            const double b = a * ((4.0 * i - 1.0) / q);
            const double term = g * (a - b);
            sum -= term;
            g *= b;
            i += 1.0;
            const double abs_term = std::fabs(term);
            if (!(last > abs_term) || abs_term < std::fabs(sum * DBL_EPSILON_)) break;
            last = abs_term;
        }
    }
    return -(std::exp(-0.5 * z * z) * INV_SQRT_2PI) * sum / z;
}

double inverse_norm_cdf(double p) {
    const double u = p - 0.5;
    if (std::fabs(u) < INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH) return central_inverse(u);
    if (u > 0) {
        // 1 - p is exact here (p > 1/2 + c1 > 1/2), so Phi^-1(p) = -Phi^-1(1 - p) to the bit.
        return -tail_inverse(std::sqrt(-std::log(1 - p)));
    }
    return tail_inverse(std::sqrt(-std::log(p)));
}

double erfinv(double x) {
    if (std::fabs(x) < ERFINV_CENTRAL_RANGE) return central_inverse(0.5 * x) * INV_SQRT_2;
    if (x < 0) return tail_inverse(std::sqrt(-std::log(0.5 * x + 0.5))) * INV_SQRT_2;
    return (-tail_inverse(std::sqrt(-std::log(-0.5 * x + 0.5)))) * INV_SQRT_2;
}

}  // namespace cpp_core

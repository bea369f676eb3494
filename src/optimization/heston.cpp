// The Heston (1993) call price by Fourier inversion of the characteristic function, in the
// stable form of Albrecher, Mayer, Schoutens and Tistaert (2007), integrated with a fixed
// trapezoidal rule.
#include <cfloat>
#include <cmath>
#include <complex>
#include <utility>

#include "optimization.h"

namespace cpp_core {

namespace {

using cd = std::complex<double>;

// The factors of the characteristic function that do not depend on phi, each computed once per
// price by exactly the expression the function itself uses.
struct HestonConstants {
    cd rho_sigma_i;               // (rho sigma) i
    double kappa, T;
    double sigma2;                // sigma^2
    double theta_kappa_over_sigma2;
    double V0_over_sigma2;
    double drift;                 // r T + ln S
};

inline HestonConstants heston_constants(double S, double T, double r, double V0, double kappa,
                                        double theta, double sigma, double rho) {
    const cd i(0.0, 1.0);
    const double sigma2 = sigma * sigma;
    return {(rho * sigma) * i, kappa, T, sigma2, (theta * kappa) / sigma2, V0 / sigma2,
            r * T + std::log(S)};
}

// x^2 + y^2 - 1 without cancellation, for ln|z| = log1p(x^2 + y^2 - 1)/2 when |z| is close to 1.
// The squares are split exactly into high and low parts (Dekker), and the five terms are summed
// after repeated exact two-sums, each time ordered by increasing magnitude (a stable order), so
// that the one rounding left at the end is tiny. This is the summation of the GNU C library's
// complex logarithm.
inline void dekker_product(double& hi, double& lo, double x, double y) {
    hi = x * y;
    const double split = 134217729.0;  // 2^27 + 1
    double x1 = x * split, y1 = y * split;
    x1 = (x - x1) + x1;
    y1 = (y - y1) + y1;
    const double x2 = x - x1, y2 = y - y1;
    lo = (((x1 * y1 - hi) + x1 * y2) + x2 * y1) + x2 * y2;
}

inline void sort_by_magnitude(double* v, int n) {  // stable insertion sort
    for (int i = 1; i < n; ++i) {
        const double x = v[i];
        const double ax = std::fabs(x);
        int j = i;
        for (; j > 0 && std::fabs(v[j - 1]) > ax; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

inline double squares_sum_minus_one(double x, double y) {
    double v[5];
    dekker_product(v[1], v[0], x, x);
    dekker_product(v[3], v[2], y, y);
    v[4] = -1.0;
    sort_by_magnitude(v, 5);
    for (int i = 0; i <= 3; ++i) {
        const double hi = v[i + 1] + v[i];  // |v[i+1]| >= |v[i]|: the error term is exact
        v[i] = (v[i + 1] - hi) + v[i];
        v[i + 1] = hi;
        sort_by_magnitude(v + i + 1, 4 - i);
    }
    return v[4] + v[3] + v[2] + v[1] + v[0];
}

// The principal complex logarithm, with the same values as the C library's clog. For
// 1/2 <= max(|x|, |y|) < 1 with x^2 + y^2 >= 1/2 and min(|x|, |y|) >= eps/2, the region where
// the quotient of G lies for most abscissas, glibc forms the real part as
// log1p(x^2 + y^2 - 1)/2 with the exact summation above, which it orders with qsort, and that
// dominated the whole price. Everywhere else the library function is called.
inline cd principal_log(cd z) {
    const double re = z.real(), im = z.imag();
    double ax = std::fabs(re), ay = std::fabs(im);
    if (ax < ay) std::swap(ax, ay);
    if (ax < 1 && ax >= 0.5 && ay >= DBL_EPSILON / 2 && ax * ax + ay * ay >= 0.5)
        return cd(std::log1p(squares_sum_minus_one(ax, ay)) / 2, std::atan2(im, re));
    return std::log(z);
}

inline cd heston_cf(cd phi, const HestonConstants& c) {
    const cd i(0.0, 1.0);
    const cd A = c.rho_sigma_i * phi;
    const cd E = c.kappa - A;
    const cd iphi = i * phi;
    const cd phi2 = phi * phi;
    const cd d = std::sqrt(E * E + c.sigma2 * (phi2 + iphi));
    // Albrecher et al.: g built from E - d over E + d pairs with the decaying exp(-dT), and the
    // log is taken of one quotient, so the principal branch never jumps along the integration.
    const cd E_minus_d = E - d;
    const cd g = E_minus_d / (E + d);
    const cd e = std::exp(-d * c.T);
    const cd one_minus_ge = 1.0 - g * e;
    const cd G = principal_log(one_minus_ge / (1.0 - g));
    const cd C = (E_minus_d * c.T - (G + G)) * c.theta_kappa_over_sigma2;
    const cd Q = (E_minus_d * (1.0 - e)) / one_minus_ge;
    return std::exp(C + Q * c.V0_over_sigma2 + iphi * c.drift);
}

}  // namespace

std::complex<double> heston_characteristic_function(std::complex<double> phi, double S, double T,
                                                    double r, double V0, double kappa,
                                                    double theta, double sigma, double rho) {
    return heston_cf(phi, heston_constants(S, T, r, V0, kappa, theta, sigma, rho));
}

double integrate_trapezoidal(std::function<double(double)> f, double a, double b, int n) {
    const double h = (b - a) / n;
    const double fa = f(a);
    const double fb = f(b);
    double s = (fa + fb) * 0.5;
    for (int k = 1; k < n; ++k) s = s + f(k * h + a);
    return h * s;
}

double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho) {
    const cd i(0.0, 1.0);
    const HestonConstants c = heston_constants(S, T, r, V0, kappa, theta, sigma, rho);
    const double lnK = std::log(K);
    const double growth = std::exp(r * T);
    // Both integrands at one abscissa u: the first gives the stock-measure probability P1 (the
    // CF shifted by -i and normalised by CF(-i) = S e^{rT}), the second the risk-neutral
    // exercise probability P2. They share the factor exp(-i u ln K).
    struct Integrands {
        double first, second;
    };
    auto integrands = [&](double u) -> Integrands {
        if (u == 0.0) return {0.0, 0.0};
        const cd strike_phase = std::exp(cd(0.0, -u * lnK));
        const cd num1 = strike_phase * heston_cf(cd(u, -1.0), c);
        const cd den1 = ((i * u) * S) * growth;
        const cd num2 = strike_phase * heston_cf(cd(u, 0.0), c);
        return {(num1 / den1).real(), (num2 / (i * u)).real()};
    };
    // The trapezoidal rule of integrate_trapezoidal on [1e-5, 200] with 200 intervals, for both
    // integrals in one pass; each sum is accumulated in the same order as there.
    const double a = 1e-5, b = 200.0;
    const int n = 200;
    const double h = (b - a) / n;
    const Integrands fa = integrands(a);
    const Integrands fb = integrands(b);
    double s1 = (fa.first + fb.first) * 0.5;
    double s2 = (fa.second + fb.second) * 0.5;
    for (int k = 1; k < n; ++k) {
        const Integrands f = integrands(k * h + a);
        s1 = s1 + f.first;
        s2 = s2 + f.second;
    }
    const double I1 = h * s1;
    const double I2 = h * s2;
    const double inv_pi = 0.3183098861837907;
    const double P1 = inv_pi * I1 + 0.5;
    const double P2 = inv_pi * I2 + 0.5;
    return S * P1 - (std::exp((-r) * T) * K) * P2;
}

}  // namespace cpp_core

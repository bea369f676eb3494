// The Heston (1993) call price. The public characteristic function (of ln S_T, stable form of
// Albrecher, Mayer, Schoutens and Tistaert 2007) and the plain trapezoidal rule live here; the
// price is one Fourier integral with a Black-Scholes control variate on a strike-independent
// rule, built in heston_fourier.cpp (see include/optimization/heston_fourier.h).
#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "optimization.h"
#include "optimization/heston_fourier.h"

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

namespace {

// Everything a slice of calls shares is checked once: a zero or non-finite sigma, a NaN
// parameter or a negative maturity make the whole slice NaN.
bool slice_parameters_valid(double T, double r, const detail::HestonParameters& p) {
    return p.sigma != 0.0 && !std::isnan(T) && T >= 0.0 && !std::isnan(r) && !std::isnan(p.V0) &&
           !std::isnan(p.kappa) && !std::isnan(p.theta) && !std::isnan(p.sigma) &&
           !std::isnan(p.rho);
}

// No-arbitrage range max(S - K e^{-rT}, 0) <= C <= S; the quadrature's error is far below the
// width of the range, so clamping only removes sub-tolerance excursions (and keeps continuity).
double clamp_to_no_arbitrage_range(double price, double S, double K, double T, double r) {
    const double lower = std::fmax(S - K * std::exp(-r * T), 0.0);
    if (price < lower) return lower;
    if (price > S) return S;
    return price;
}

}  // namespace

void heston_call_prices(const double* S, const double* K, std::size_t n, double T, double r,
                        double V0, double kappa, double theta, double sigma, double rho,
                        double* out, const StopToken& stop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const detail::HestonParameters p{V0, kappa, theta, sigma, rho};
    const bool slice_valid = slice_parameters_valid(T, r, p);
    for (std::size_t j = 0; j < n; ++j) {
        if (!slice_valid || !(S[j] > 0.0 && K[j] > 0.0)) {
            out[j] = nan;
        } else if (T == 0.0) {  // expiry: the payoff
            out[j] = std::fmax(S[j] - K[j], 0.0);
        }
    }
    if (!slice_valid || T == 0.0) return;
    // One rule, built on first use, serves every strike in the usual range [S/4, 4S]; a strike
    // further out gets a rule of its own that resolves its oscillation, exactly as the scalar
    // function builds it, so every element equals the scalar price bit for bit.
    const double k_default = detail::heston_default_max_log_moneyness(T, r);
    detail::HestonFourierRule shared;
    bool have_shared = false;
    for (std::size_t j = 0; j < n; ++j) {
        if (!(S[j] > 0.0 && K[j] > 0.0)) continue;
        const double k = std::fabs(std::log(S[j] / K[j]) + r * T);
        double price;
        if (k <= k_default) {
            if (!have_shared) {
                shared = detail::heston_fourier_rule(T, p, k_default);
                have_shared = true;
            }
            price = detail::heston_price_on_rule(shared, S[j], K[j], T, r);
        } else {
            if (stop.stop_requested()) return;
            price = detail::heston_price_on_rule(detail::heston_fourier_rule(T, p, k), S[j], K[j], T, r);
        }
        out[j] = clamp_to_no_arbitrage_range(price, S[j], K[j], T, r);
    }
}

double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho) {
    double price;
    heston_call_prices(&S, &K, 1, T, r, V0, kappa, theta, sigma, rho, &price);
    return price;
}

}  // namespace cpp_core

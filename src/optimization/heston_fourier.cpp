// The Heston characteristic function on the contour Im z = -1/2, the strike-independent
// quadrature rule and the assembly of prices (see include/optimization/heston_fourier.h).
#include "optimization/heston_fourier.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "normaldistribution.h"

namespace cpp_core::detail {

namespace {

using cd = std::complex<double>;

constexpr double PI = 3.141592653589793;

// exp(z) - 1 without cancellation for small |z|: (e^a - 1) cos b - 2 sin^2(b/2) + i e^a sin b.
inline cd complex_expm1(cd z) {
    const double a = z.real(), b = z.imag();
    const double em1 = std::expm1(a);
    const double s_half = std::sin(0.5 * b);
    return {em1 * std::cos(b) - 2.0 * s_half * s_half, (em1 + 1.0) * std::sin(b)};
}

// log(1 + z) with full relative accuracy for small |z|: |1 + z|^2 = 1 + (2x + x^2 + y^2).
inline cd complex_log1p(cd z) {
    const double x = z.real(), y = z.imag();
    return {0.5 * std::log1p(x * (2.0 + x) + y * y), std::atan2(y, 1.0 + x)};
}

}  // namespace

std::complex<double> heston_log_forward_cf(std::complex<double> z, double T,
                                           const HestonParameters& p) {
    const cd i(0.0, 1.0);
    const double sigma2 = p.sigma * p.sigma;
    const cd zz = z * (z + i);  // z^2 + iz
    const cd E = p.kappa - (p.rho * p.sigma) * (i * z);
    const cd d = std::sqrt(E * E + sigma2 * zz);
    const cd E_plus_d = E + d;
    // (E - d)/sigma^2 and g = (E - d)/(E + d) from E^2 - d^2 = -sigma^2 (z^2 + iz): no
    // cancellation when sigma is small or u is near 0.
    const cd E_minus_d_over_sigma2 = -zz / E_plus_d;
    const cd g = (E_minus_d_over_sigma2 * sigma2) / E_plus_d;
    const cd em1 = complex_expm1(-d * T);  // e^{-dT} - 1
    const cd one_minus_e = -em1;
    const cd one_minus_g = 1.0 - g;
    const cd one_minus_ge = one_minus_g + g * one_minus_e;  // 1 - g e^{-dT}
    // Albrecher et al.: G = log((1 - g e^{-dT}) / (1 - g)) = log1p(g (1 - e^{-dT}) / (1 - g)) on
    // the principal branch, continuous along the contour.
    const cd G = complex_log1p((g * one_minus_e) / one_minus_g);
    const cd C = (p.kappa * p.theta) * (E_minus_d_over_sigma2 * T - (2.0 / sigma2) * G);
    const cd D = E_minus_d_over_sigma2 * one_minus_e / one_minus_ge;
    return std::exp(C + D * p.V0);
}

double heston_expected_total_variance(double T, const HestonParameters& p) {
    // (1 - e^{-kappa T})/kappa, tending to T as kappa -> 0.
    const double kT = p.kappa * T;
    const double reversion = kT == 0.0 ? T : -std::expm1(-kT) / p.kappa;
    return p.theta * T + (p.V0 - p.theta) * reversion;
}

double heston_default_max_log_moneyness(double T, double r) {
    return std::log(HESTON_STRIKE_RATIO) + std::fabs(r * T);
}

HestonFourierRule heston_fourier_rule(double T, const HestonParameters& p,
                                      double max_abs_log_moneyness) {
    HestonFourierRule rule;
    const double k_max = std::isfinite(max_abs_log_moneyness) && max_abs_log_moneyness > 0
                             ? max_abs_log_moneyness
                             : heston_default_max_log_moneyness(0.0, 0.0);
    // Trapezoidal steps for a strip of half-width s: 2 pi s / h - |k| s >= the exponent.
    const double h_near = 2 * PI * HESTON_NEAR_STRIP /
                          (HESTON_DISCRETISATION_EXPONENT + HESTON_NEAR_STRIP * k_max);
    const double h_far = std::max(2 * PI * HESTON_FAR_STRIP /
                                      (HESTON_DISCRETISATION_EXPONENT + HESTON_FAR_STRIP * k_max),
                                  h_near);
    // u = psi(t) = h_far t + (h_near - h_far) a tanh(t/a): step h_near at the origin, h_far for
    // t >> a, analytic (poles of tanh at t = +-i pi a/2, far from the unit-step rule's reach).
    const double a = HESTON_NEAR_ZONE / h_near;
    const double dh = h_near - h_far;
    // Truncation: past u the tail of the integral is at most (2/pi) |phi(u - i/2)| / u (strikes
    // up to 4S; |phi| decreases along the contour once it is small).
    const double tail_factor = 2.0 / PI;
    const double tol = HESTON_RULE_TOLERANCE;
    const cd half_i(0.0, 0.5);

    rule.u.push_back(0.0);
    rule.weight.push_back(0.5 * h_near / 0.25);
    rule.heston_cf.push_back(heston_log_forward_cf(-half_i, T, p));
    rule.finite = std::isfinite(rule.heston_cf[0].real()) && std::isfinite(rule.heston_cf[0].imag());
    for (int j = 1; rule.finite && j < HESTON_MAX_NODES; ++j) {
        const double th = std::tanh(j / a);
        const double u = h_far * j + dh * a * th;
        const double du = h_far + dh * (1.0 - th * th);
        const cd c = heston_log_forward_cf(cd(u, -0.5), T, p);
        if (!(std::isfinite(c.real()) && std::isfinite(c.imag()))) {
            rule.finite = false;
            break;
        }
        rule.u.push_back(u);
        rule.weight.push_back(du / (u * u + 0.25));
        rule.heston_cf.push_back(c);
        if (tail_factor * std::abs(c) < tol * u) break;
    }
    // The control variate's own tail must be negligible where sampling stops: its variance is
    // raised, if need be, until exp(-w U^2 / 2) is below the tolerance (a larger w is as valid a
    // control, only less close to the model).
    const double U = rule.u.back();
    const double w_model = heston_expected_total_variance(T, p);
    const double w_floor = U > 0 ? 2.0 * std::log(tail_factor / tol) / (U * U) : 1.0;
    rule.control_variance = std::fmax(w_model, w_floor);
    rule.control_cf.reserve(rule.u.size());
    for (double u : rule.u)
        rule.control_cf.emplace_back(std::exp(-0.5 * rule.control_variance * (u * u + 0.25)), 0.0);
    return rule;
}

double heston_fourier_sum(const HestonFourierRule& rule, const std::complex<double>* values,
                          double k) {
    double s = 0.0;
    const std::size_t n = rule.u.size();
    for (std::size_t j = 0; j < n; ++j) {
        const double phase = rule.u[j] * k;
        s += rule.weight[j] * (values[j].real() * std::cos(phase) - values[j].imag() * std::sin(phase));
    }
    return s;
}

double heston_lewis_factor(double S, double K, double T, double r) {
    return std::sqrt(S * K) * std::exp(-0.5 * r * T) / PI;
}

double black_scholes_call_total_variance(double S, double K, double T, double r, double w) {
    const double sw = std::sqrt(w);
    const double discounted_K = K * std::exp(-r * T);
    const double d1 = std::log(S / discounted_K) / sw + 0.5 * sw;
    return S * norm_cdf(d1) - discounted_K * norm_cdf(d1 - sw);
}

double heston_price_on_rule(const HestonFourierRule& rule, double S, double K, double T, double r) {
    if (!rule.finite) return std::nan("");
    const double k = std::log(S / K) + r * T;
    double s = 0.0;
    const std::size_t n = rule.u.size();
    for (std::size_t j = 0; j < n; ++j) {
        const cd v = rule.heston_cf[j] - rule.control_cf[j];
        const double phase = rule.u[j] * k;
        s += rule.weight[j] * (v.real() * std::cos(phase) - v.imag() * std::sin(phase));
    }
    return black_scholes_call_total_variance(S, K, T, r, rule.control_variance) -
           heston_lewis_factor(S, K, T, r) * s;
}

}  // namespace cpp_core::detail

// The Heston characteristic function on the contour Im z = -1/2, the strike-independent
// quadrature rule and the assembly of prices (see include/heston/detail/fourier_rule.h).
#include "heston/detail/fourier_rule.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "normaldistribution.h"

namespace cpp_core::detail {

namespace {

using cd = std::complex<double>;

constexpr double PI = 3.141592653589793;

// Complex arithmetic written out: the library's division (Annex G's rescaling and infinity
// rules) and square root cost more than the rest of the characteristic function, and the
// arguments here are moderate (a non-finite value is caught by the caller).
inline cd reciprocal(cd z) {
    const double n = z.real() * z.real() + z.imag() * z.imag();
    return {z.real() / n, -z.imag() / n};
}

// Principal square root: sqrt((|x| + |z|)/2) on the larger component, no cancellation.
inline cd principal_sqrt(cd z) {
    const double x = z.real(), y = z.imag();
    const double m = std::sqrt(x * x + y * y);
    const double t = std::sqrt(0.5 * (std::fabs(x) + m));
    if (t == 0.0) return {0.0, y};
    if (x >= 0.0) return {t, y / (2.0 * t)};
    return {std::fabs(y) / (2.0 * t), std::copysign(t, y)};
}

inline cd complex_exp(cd z) {
    const double m = std::exp(z.real());
    return {m * std::cos(z.imag()), m * std::sin(z.imag())};
}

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

// e^z E1(z) for Re z > -|Im z| (away from the negative real axis): the power series of E1 for
// |z| < 1, else the continued fraction e^z E1(z) = 1/(z + 1 - 1/(z + 3 - 4/(z + 5 - 9/(...))))
// evaluated forwards by the modified Lentz method (Abramowitz and Stegun 5.1.11, 5.1.22).
cd scaled_exponential_integral(cd z) {
    constexpr double EULER_GAMMA = 0.5772156649015329;
    if (std::abs(z) < 1.0) {
        cd sum = 0.0, term = 1.0;
        for (int n = 1; n < 60; ++n) {
            term *= -z / static_cast<double>(n);
            const cd add = -term / static_cast<double>(n);
            sum += add;
            if (std::abs(add) < 1e-17 * std::abs(sum)) break;
        }
        return std::exp(z) * (-EULER_GAMMA - std::log(z) + sum);
    }
    constexpr double TINY = 1e-300;
    cd b = z + 1.0;
    cd f = 1.0 / b;  // a_1 = 1 is the numerator of the first term
    cd C = 1.0 / TINY, D = f;
    f = D;
    for (int n = 1; n < 5000; ++n) {
        const double a = -static_cast<double>(n) * n;
        b += 2.0;
        D = b + a * D;
        if (std::abs(D) < TINY) D = TINY;
        C = b + a / C;
        if (std::abs(C) < TINY) C = TINY;
        D = 1.0 / D;
        const cd delta = C * D;
        f *= delta;
        if (std::abs(delta - 1.0) < 1e-16) break;
    }
    return f;
}

// Int_U^inf exp(-gamma (u - U)) / (u^2 + 1/4) du for Re gamma > 0, from
// 1/(u^2 + 1/4) = (1/(u - i/2) - 1/(u + i/2)) / i and
// Int_U^inf exp(-gamma (u - U)) / (u - a) du = e^{gamma (U - a)} E1(gamma (U - a)).
cd exponential_tail_integral(cd gamma, double U) {
    const cd i(0.0, 1.0);
    const cd minus = scaled_exponential_integral(gamma * cd(U, -0.5));  // a = +i/2
    const cd plus = scaled_exponential_integral(gamma * cd(U, 0.5));    // a = -i/2
    return (minus - plus) / i;
}

}  // namespace

std::complex<double> heston_log_forward_cf(std::complex<double> z, double T,
                                           const HestonParameters& p) {
    const cd i(0.0, 1.0);
    const double sigma2 = p.sigma * p.sigma;
    const cd zz = z * (z + i);  // z^2 + iz
    const cd E = p.kappa - (p.rho * p.sigma) * (i * z);
    const cd d = principal_sqrt(E * E + sigma2 * zz);
    const cd inv_E_plus_d = reciprocal(E + d);
    // (E - d)/sigma^2 and g = (E - d)/(E + d) from E^2 - d^2 = -sigma^2 (z^2 + iz): no
    // cancellation when sigma is small or u is near 0.
    const cd E_minus_d_over_sigma2 = -zz * inv_E_plus_d;
    const cd g = (E_minus_d_over_sigma2 * sigma2) * inv_E_plus_d;
    const cd one_minus_e = -complex_expm1(-d * T);  // 1 - e^{-dT}
    const cd one_minus_g = 1.0 - g;
    const cd g_one_minus_e = g * one_minus_e;
    // Albrecher et al.: G = log((1 - g e^{-dT}) / (1 - g)) = log1p(g (1 - e^{-dT}) / (1 - g)) on
    // the principal branch, continuous along the contour.
    const cd G = complex_log1p(g_one_minus_e * reciprocal(one_minus_g));
    const cd C = (p.kappa * p.theta) * (E_minus_d_over_sigma2 * T - (2.0 / sigma2) * G);
    // D = (E - d)(1 - e^{-dT}) / (sigma^2 (1 - g e^{-dT})), 1 - g e^{-dT} = 1 - g + g (1 - e^{-dT}).
    const cd D = E_minus_d_over_sigma2 * one_minus_e * reciprocal(one_minus_g + g_one_minus_e);
    return complex_exp(C + D * p.V0);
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

    // Asymptotics of phi for large u: d ~ sigma sqrt(1 - rho^2) u, ln phi ~ -B u.
    const double s_rho = std::fabs(p.sigma) * std::sqrt(std::fmax(1.0 - p.rho * p.rho, 0.0));
    const double asymptotic_dT_rate = s_rho * T;
    const double alpha = (p.kappa * p.theta * T + p.V0) / (p.sigma * p.sigma);
    const cd B = alpha * cd(s_rho, p.rho * p.sigma);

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
        if (j >= HESTON_SOFT_MAX_NODES && asymptotic_dT_rate * u > HESTON_ASYMPTOTIC_EXPONENT &&
            B.real() > 0.0) {
            rule.has_tail = true;
            break;
        }
        if (j == HESTON_MAX_NODES - 1) rule.has_tail = B.real() > 0.0;
    }
    rule.tail_rate = B;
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

double black_scholes_put_total_variance(double S, double K, double T, double r, double w) {
    const double sw = std::sqrt(w);
    const double discounted_K = K * std::exp(-r * T);
    const double d1 = std::log(S / discounted_K) / sw + 0.5 * sw;
    return discounted_K * norm_cdf(sw - d1) - S * norm_cdf(-d1);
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
    return heston_price_from_sum(rule, S, K, T, r, k, s);
}

namespace {

// s plus, where the rule has a tail, the closed-form integral past its last node.
double sum_with_tail(const HestonFourierRule& rule, double k, double s) {
    if (rule.has_tail) {
        // The nodes past the last one, U + jh (j >= 1, weight h g(u), g(u) = 1/(u^2 + 1/4)),
        // summed on the model phi = phi(U) q^j, q = e^{-gamma h}, gamma = B - ik:
        //   sum_j h g(U + jh) q^j = Int_U^inf e^{-gamma (u - U)} g(u) du
        //                           + g(U) (h q / (1 - q) - 1/gamma) + O(h g'(U)),
        // exact for constant g; g varies by h/U << 1 from node to node here.
        const std::size_t N = rule.u.size() - 1;
        const double U = rule.u[N];
        const double g_U = 1.0 / (U * U + 0.25);
        const double h = rule.weight[N] / g_U;
        const cd last = rule.heston_cf[N] * cd(std::cos(U * k), std::sin(U * k));
        const cd gamma = rule.tail_rate - cd(0.0, k);
        const cd discrete_excess = h / complex_expm1(gamma * h) - 1.0 / gamma;
        s += (last * (exponential_tail_integral(gamma, U) + g_U * discrete_excess)).real();
    }
    return s;
}

}  // namespace

double heston_price_from_sum(const HestonFourierRule& rule, double S, double K, double T, double r,
                             double k, double s) {
    return black_scholes_call_total_variance(S, K, T, r, rule.control_variance) -
           heston_lewis_factor(S, K, T, r) * sum_with_tail(rule, k, s);
}

double heston_put_price_from_sum(const HestonFourierRule& rule, double S, double K, double T,
                                 double r, double k, double s) {
    return black_scholes_put_total_variance(S, K, T, r, rule.control_variance) -
           heston_lewis_factor(S, K, T, r) * sum_with_tail(rule, k, s);
}

}  // namespace cpp_core::detail

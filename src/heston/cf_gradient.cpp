// Gradient of the Heston characteristic function (see include/heston/detail/cf_gradient.h).
//
// ln phi(u) = (theta kappa / sigma^2) [(E - d) T - 2 ln((1 - g e) / (1 - g))]
//           + (V0 / sigma^2) (E - d)(1 - e) / (1 - g e),
// E = kappa - i rho sigma u, d = sqrt(E^2 + sigma^2 (u^2 + i u)), g = (E - d) / (E + d),
// e = exp(-d T). Each intermediate carries its derivatives in kappa, sigma and rho.
#include "heston/detail/cf_gradient.h"

#include <cmath>

namespace cpp_core::detail {

namespace {

// Complex products and quotients written out: the operators of std::complex go through the
// C99 Annex G routines (__muldc3, __divdc3) that recover infinities from NaN results, at several
// times the cost. Nothing here is infinite or NaN for finite parameters and nodes, and the
// values stay far from overflow (|d| is of the order of sigma u).
inline complex mul(complex x, complex y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}
inline complex inv(complex y) {
    const double n = y.real() * y.real() + y.imag() * y.imag();
    return {y.real() / n, -y.imag() / n};
}

struct CDual {  // value and d/dkappa, d/dsigma, d/drho
    complex v, k, s, r;
};

inline CDual operator+(const CDual& x, const CDual& y) {
    return {x.v + y.v, x.k + y.k, x.s + y.s, x.r + y.r};
}
inline CDual operator-(const CDual& x, const CDual& y) {
    return {x.v - y.v, x.k - y.k, x.s - y.s, x.r - y.r};
}
inline CDual operator*(const CDual& x, const CDual& y) {
    return {mul(x.v, y.v), mul(x.k, y.v) + mul(x.v, y.k), mul(x.s, y.v) + mul(x.v, y.s),
            mul(x.r, y.v) + mul(x.v, y.r)};
}
inline CDual operator/(const CDual& x, const CDual& y) {
    const complex iy = inv(y.v);
    const complex q = mul(x.v, iy);
    return {q, mul(x.k - mul(q, y.k), iy), mul(x.s - mul(q, y.s), iy),
            mul(x.r - mul(q, y.r), iy)};
}
inline CDual scale(const CDual& x, double c) { return {x.v * c, x.k * c, x.s * c, x.r * c}; }
inline CDual one_minus(const CDual& x) { return {1.0 - x.v, -x.k, -x.s, -x.r}; }
inline CDual chain(const CDual& x, complex f, complex df) {  // f(x) with f'(x) = df
    return {f, mul(x.k, df), mul(x.s, df), mul(x.r, df)};
}
inline CDual sqrt(const CDual& x) {
    const complex s = std::sqrt(x.v);
    return chain(x, s, 0.5 * inv(s));
}
inline CDual exp(const CDual& x) {
    const complex e = std::exp(x.v);
    return chain(x, e, e);
}
inline CDual log(const CDual& x) { return chain(x, std::log(x.v), inv(x.v)); }

}  // namespace

CfWithGradient heston_log_return_cf_gradient(complex u, double T, const HestonParameters& p) {
    const complex i(0.0, 1.0);
    const double sigma2 = p.sigma * p.sigma;
    const complex iu = mul(i, u);
    // E = kappa - i rho sigma u: dE/dkappa = 1, dE/dsigma = -i rho u, dE/drho = -i sigma u.
    const CDual E{p.kappa - p.rho * p.sigma * iu, 1.0, -p.rho * iu, -p.sigma * iu};
    // sigma^2 (u^2 + i u): d/dsigma = 2 sigma (u^2 + i u).
    const complex w = mul(u, u) + iu;
    const CDual S2w{sigma2 * w, 0.0, 2.0 * p.sigma * w, 0.0};
    const CDual d = sqrt(E * E + S2w);
    const CDual E_minus_d = E - d;
    const CDual g = E_minus_d / (E + d);
    const CDual e = exp(scale(d, -T));
    const CDual one_minus_ge = one_minus(g * e);
    const CDual G = log(one_minus_ge / one_minus(g));
    const CDual Cc = scale(E_minus_d, T) - scale(G, 2.0);
    const CDual Q = E_minus_d * one_minus(e) / one_minus_ge;

    const double a = p.theta * p.kappa / sigma2;  // weight of Cc
    const double b = p.V0 / sigma2;               // weight of Q
    CfWithGradient out;
    out.value = std::exp(a * Cc.v + b * Q.v);  // (exp of a complex is a library call anyway)
    const complex dV0 = Q.v / sigma2;
    const complex dtheta = (p.kappa / sigma2) * Cc.v;
    const complex dkappa = (p.theta / sigma2) * Cc.v + a * Cc.k + b * Q.k;
    const complex dsigma = (-2.0 / p.sigma) * (a * Cc.v + b * Q.v) + a * Cc.s + b * Q.s;
    const complex drho = a * Cc.r + b * Q.r;
    const complex grad[HESTON_PARAMETERS] = {dV0, dkappa, dtheta, dsigma, drho};
    for (int j = 0; j < HESTON_PARAMETERS; ++j) out.gradient[j] = mul(out.value, grad[j]);
    return out;
}

}  // namespace cpp_core::detail

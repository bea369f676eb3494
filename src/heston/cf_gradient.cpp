// Gradient of the Heston characteristic function (see include/heston/detail/cf_gradient.h).
//
// ln phi(u) = (theta kappa / sigma^2) [(E - d) T - 2 ln((1 - g e) / (1 - g))]
//           + (V0 / sigma^2) (E - d)(1 - e) / (1 - g e),
// E = kappa - i rho sigma u, d = sqrt(E^2 + sigma^2 (u^2 + i u)), g = (E - d) / (E + d),
// e = exp(-d T). Each intermediate carries its derivatives in kappa, sigma and rho.
#include "heston/detail/cf_gradient.h"

#include <cmath>

#include "detail/dual.h"

namespace cpp_core::detail {

namespace {

using CDual = Dual<complex>;  // value and d/dkappa, d/dsigma, d/drho

inline CDual chain(const CDual& x, complex f, complex df) {  // f(x) with f'(x) = df
    return {f, mul(x.d1, df), mul(x.d2, df), mul(x.d3, df)};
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
    const CDual e = exp(d * -T);
    const CDual one_minus_ge = 1.0 - g * e;
    const CDual G = log(one_minus_ge / (1.0 - g));
    const CDual Cc = E_minus_d * T - G * 2.0;
    const CDual Q = E_minus_d * (1.0 - e) / one_minus_ge;

    const double a = p.theta * p.kappa / sigma2;  // weight of Cc
    const double b = p.V0 / sigma2;               // weight of Q
    CfWithGradient out;
    out.value = std::exp(a * Cc.v + b * Q.v);  // (exp of a complex is a library call anyway)
    const complex dV0 = Q.v / sigma2;
    const complex dtheta = (p.kappa / sigma2) * Cc.v;
    const complex dkappa = (p.theta / sigma2) * Cc.v + a * Cc.d1 + b * Q.d1;
    const complex dsigma = (-2.0 / p.sigma) * (a * Cc.v + b * Q.v) + a * Cc.d2 + b * Q.d2;
    const complex drho = a * Cc.d3 + b * Q.d3;
    const complex grad[HESTON_PARAMETERS] = {dV0, dkappa, dtheta, dsigma, drho};
    for (int j = 0; j < HESTON_PARAMETERS; ++j) out.gradient[j] = mul(out.value, grad[j]);
    return out;
}

}  // namespace cpp_core::detail

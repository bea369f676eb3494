// Forward-mode differentiation of Hagan's SABR formula (Hagan, Kumar, Lesniewski and Woodward
// 2002, eq. 2.17a) in alpha, rho and nu. Each quantity carries its value and its three partial
// derivatives; the values are formed by exactly the operations of sabr_implied_vol_hagan in
// src/optimization.cpp, so the value returned is that function's result to the bit.
#include <cmath>

#include "detail/dual.h"
#include "sabr/detail/gradient.h"

namespace cpp_core::detail {

namespace {

using RealDual = Dual<double>;  // value and d/dalpha, d/drho, d/dnu

constexpr RealDual constant(double v) { return {v, 0, 0, 0}; }

inline RealDual sqrt(const RealDual& x) {
    const double s = std::sqrt(x.v);
    const double k = 0.5 / s;
    return {s, x.d1 * k, x.d2 * k, x.d3 * k};
}
inline RealDual log(const RealDual& x) {
    return {std::log(x.v), x.d1 / x.v, x.d2 / x.v, x.d3 / x.v};
}

}  // namespace

SabrQuoteTerms sabr_quote_terms(double F, double K, double T, double beta) {
    SabrQuoteTerms q{};
    q.valid = !(F <= 0 || K <= 0 || T <= 0);
    q.T = T;
    q.beta = beta;
    q.L = std::log(F / K);
    q.b = 1 - beta;
    q.P = std::pow(F * K, q.b * 0.5);
    q.Q = std::pow(F * K, q.b);
    q.atm = std::fabs(F - K) < SABR_ATM_DISTANCE;
    q.F_b = q.atm ? std::pow(F, q.b) : 0.0;  // used by the at-the-money branch only
    const double b = q.b, L = q.L;
    q.D = ((((b * b) / 24) * (L * L) + 1) + (std::pow(b, 4) / 1920) * std::pow(L, 4)) * q.P;
    return q;
}

SabrVolGradient sabr_implied_vol_gradient(const SabrQuoteTerms& q, double alpha_in, double rho,
                                          double nu_in) {
    if (!q.valid || alpha_in <= 0 || nu_in < 0) return {0.0, 0.0, 0.0, 0.0};
    const RealDual alpha{alpha_in, 1, 0, 0};
    const RealDual nu{nu_in, 0, 0, 1};
    const RealDual r = rho > SABR_RHO_LIMIT
                           ? constant(SABR_RHO_LIMIT)
                           : (-SABR_RHO_LIMIT < rho ? RealDual{rho, 0, 1, 0} : constant(-SABR_RHO_LIMIT));
    const double b = q.b, beta = q.beta, T = q.T, P = q.P, Q = q.Q;

    const RealDual t1 = (alpha * b) * (alpha * b) / (Q * 24);
    const RealDual t2 = (((beta * r) * nu) * alpha) / (P * 4);
    const RealDual t3 = ((2 - (3 * r) * r) * nu * nu) / 24;
    const RealDual C = ((t1 + t2) + t3) * T + 1;

    RealDual vol;
    if (q.atm) {
        vol = C * (alpha / q.F_b);
        return {vol.v, vol.d1, vol.d2, vol.d3};
    }
    const RealDual z = ((nu / alpha) * P) * q.L;
    RealDual ratio = constant(1.0);
    if (std::fabs(z.v) >= SABR_SMALL_Z) {
        const RealDual s = sqrt((1 - (r + r) * z) + z * z);
        const RealDual x = log(((s + z) - r) / (1 - r));
        ratio = z / x;
    }
    vol = (ratio * (alpha / q.D)) * C;
    if (vol.v < SABR_VOL_FLOOR) return {SABR_VOL_FLOOR, 0.0, 0.0, 0.0};
    return {vol.v, vol.d1, vol.d2, vol.d3};
}

SabrVolGradient sabr_implied_vol_gradient(double F, double K, double T, double alpha, double beta,
                                          double rho, double nu) {
    return sabr_implied_vol_gradient(sabr_quote_terms(F, K, T, beta), alpha, rho, nu);
}

}  // namespace cpp_core::detail

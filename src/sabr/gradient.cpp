// Forward-mode differentiation of Hagan's SABR formula (Hagan, Kumar, Lesniewski and Woodward
// 2002, eq. 2.17a) in alpha, rho and nu. Each quantity carries its value and its three partial
// derivatives; the values are formed by exactly the operations of sabr_implied_vol_hagan in
// src/optimization.cpp, so the value returned is that function's result to the bit.
#include <cmath>

#include "sabr/detail/gradient.h"

namespace cpp_core::detail {

namespace {

struct Dual {  // value and d/dalpha, d/drho, d/dnu
    double v, a, r, n;
};

constexpr Dual constant(double v) { return {v, 0, 0, 0}; }

inline Dual operator+(Dual x, Dual y) { return {x.v + y.v, x.a + y.a, x.r + y.r, x.n + y.n}; }
inline Dual operator-(Dual x, Dual y) { return {x.v - y.v, x.a - y.a, x.r - y.r, x.n - y.n}; }
inline Dual operator*(Dual x, Dual y) {
    return {x.v * y.v, x.a * y.v + x.v * y.a, x.r * y.v + x.v * y.r, x.n * y.v + x.v * y.n};
}
inline Dual operator/(Dual x, Dual y) {
    const double q = x.v / y.v;
    return {q, (x.a - q * y.a) / y.v, (x.r - q * y.r) / y.v, (x.n - q * y.n) / y.v};
}
inline Dual operator+(Dual x, double c) { return {x.v + c, x.a, x.r, x.n}; }
inline Dual operator-(double c, Dual x) { return {c - x.v, -x.a, -x.r, -x.n}; }
inline Dual operator*(Dual x, double c) { return {x.v * c, x.a * c, x.r * c, x.n * c}; }
inline Dual operator*(double c, Dual x) { return {c * x.v, c * x.a, c * x.r, c * x.n}; }
inline Dual operator/(Dual x, double c) { return {x.v / c, x.a / c, x.r / c, x.n / c}; }
inline Dual sqrt(Dual x) {
    const double s = std::sqrt(x.v);
    const double k = 0.5 / s;
    return {s, x.a * k, x.r * k, x.n * k};
}
inline Dual log(Dual x) { return {std::log(x.v), x.a / x.v, x.r / x.v, x.n / x.v}; }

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
    const Dual alpha{alpha_in, 1, 0, 0};
    const Dual nu{nu_in, 0, 0, 1};
    const Dual r = rho > SABR_RHO_LIMIT    ? constant(SABR_RHO_LIMIT)
                   : (-SABR_RHO_LIMIT < rho ? Dual{rho, 0, 1, 0} : constant(-SABR_RHO_LIMIT));
    const double b = q.b, beta = q.beta, T = q.T, P = q.P, Q = q.Q;

    const Dual t1 = (alpha * b) * (alpha * b) / (Q * 24);
    const Dual t2 = (((beta * r) * nu) * alpha) / (P * 4);
    const Dual t3 = ((2 - (3 * r) * r) * nu * nu) / 24;
    const Dual C = ((t1 + t2) + t3) * T + 1;

    Dual vol;
    if (q.atm) {
        vol = C * (alpha / q.F_b);
        return {vol.v, vol.a, vol.r, vol.n};
    }
    const Dual z = ((nu / alpha) * P) * q.L;
    Dual ratio = constant(1.0);
    if (std::fabs(z.v) >= SABR_SMALL_Z) {
        const Dual s = sqrt((1 - (r + r) * z) + z * z);
        const Dual x = log(((s + z) - r) / (1 - r));
        ratio = z / x;
    }
    vol = (ratio * (alpha / q.D)) * C;
    if (vol.v < SABR_VOL_FLOOR) return {SABR_VOL_FLOOR, 0.0, 0.0, 0.0};
    return {vol.v, vol.a, vol.r, vol.n};
}

SabrVolGradient sabr_implied_vol_gradient(double F, double K, double T, double alpha, double beta,
                                          double rho, double nu) {
    return sabr_implied_vol_gradient(sabr_quote_terms(F, K, T, beta), alpha, rho, nu);
}

}  // namespace cpp_core::detail

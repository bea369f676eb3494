// Hagan's SABR implied volatility together with its exact partial derivatives in alpha, rho and
// nu, for the calibration's Jacobian.
#pragma once

namespace cpp_core::detail {

struct SabrVolGradient {
    double vol;
    double d_alpha, d_rho, d_nu;
};

// The value is bit for bit sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu): the same
// expressions in the same order, carried forward with their derivatives (forward-mode
// differentiation). The derivatives are those of the formula as implemented, with its branches:
// zero where the result is the 0.0 sentinel or the 1e-4 floor, zero in rho where rho is clamped
// to +-SABR_RHO_LIMIT, the at-the-money branch |F - K| < SABR_ATM_DISTANCE differentiated as
// C alpha / F^(1-beta), and z/x(z) held at 1 for |z| < SABR_SMALL_Z.
SabrVolGradient sabr_implied_vol_gradient(double F, double K, double T, double alpha, double beta,
                                          double rho, double nu);

// The factors of the formula that depend on the quote and beta only, formed once per quote by a
// calibration (each by the expression the formula uses).
struct SabrQuoteTerms {
    bool valid;      // F, K, T > 0
    bool atm;        // |F - K| < SABR_ATM_DISTANCE
    double T, beta;
    double b;        // 1 - beta
    double L;        // ln(F/K)
    double P, Q;     // (FK)^(b/2), (FK)^b
    double D;        // P (1 + b^2 L^2 / 24 + b^4 L^4 / 1920)
    double F_b;      // F^b
};
SabrQuoteTerms sabr_quote_terms(double F, double K, double T, double beta);
SabrVolGradient sabr_implied_vol_gradient(const SabrQuoteTerms& q, double alpha, double rho,
                                          double nu);

// The thresholds of sabr_implied_vol_hagan (src/optimization.cpp), named for tests and callers.
constexpr double SABR_RHO_LIMIT = 0.9999;
constexpr double SABR_ATM_DISTANCE = 1e-7;
constexpr double SABR_SMALL_Z = 1e-7;
constexpr double SABR_VOL_FLOOR = 1e-4;

}  // namespace cpp_core::detail

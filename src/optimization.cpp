// Option pricing models: SABR implied volatility by the closed-form expansion of
// Hagan, Kumar, Lesniewski and Woodward (2002), and the Python-facing implied-volatility
// wrapper. The Heston model lives in heston/, the SABR calibration in sabr/.
#include "optimization.h"

#include <cmath>

#include "black.h"
#include "sabr/detail/gradient.h"

namespace cpp_core {

double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu) {
    if (F <= 0 || K <= 0 || T <= 0 || alpha <= 0 || nu < 0) return 0.0;
    // |rho| = 1 makes the log in the z/x(z) ratio singular; a NaN rho falls to the lower bound.
    using detail::SABR_RHO_LIMIT;
    const double r = rho > SABR_RHO_LIMIT ? SABR_RHO_LIMIT : (-SABR_RHO_LIMIT < rho ? rho : -SABR_RHO_LIMIT);

    const double L = std::log(F / K);
    const double b = 1 - beta;
    const double P = std::pow(F * K, b * 0.5);  // (FK)^((1-beta)/2)
    const double Q = std::pow(F * K, b);        // (FK)^(1-beta), a separate pow on purpose

    // Time correction of Hagan's formula (2.17a).
    const double t1 = (alpha * b) * (alpha * b) / (Q * 24);
    const double t2 = (((beta * r) * nu) * alpha) / (P * 4);
    const double t3 = ((2 - (3 * r) * r) * nu * nu) / 24;
    const double C = ((t1 + t2) + t3) * T + 1;

    // At the money (absolute distance) the z/x(z) factor is 1 and the moneyness series vanish.
    if (std::fabs(F - K) < detail::SABR_ATM_DISTANCE) return C * (alpha / std::pow(F, b));

    const double z = ((nu / alpha) * P) * L;
    double ratio = 1.0;
    if (std::fabs(z) >= detail::SABR_SMALL_Z) {
        const double s = std::sqrt((1 - (r + r) * z) + z * z);
        const double x = std::log(((s + z) - r) / (1 - r));
        ratio = z / x;
    }
    const double D = ((((b * b) / 24) * (L * L) + 1) + (std::pow(b, 4) / 1920) * std::pow(L, 4)) * P;
    const double vol = (ratio * (alpha / D)) * C;
    return vol < detail::SABR_VOL_FLOOR ? detail::SABR_VOL_FLOOR : vol;
}

// x + 0.0 is x for every x (-0.0 becomes +0.0, which the formula rejects alike).
double sabr_implied_vol_shifted(double F, double K, double T, double alpha, double beta,
                                double rho, double nu, double shift) {
    return sabr_implied_vol_hagan(F + shift, K + shift, T, alpha, beta, rho, nu);
}

double implied_volatility(double price, double F, double K, double T, double theta) {
    return ImpliedBlackVolatility(price, F, K, T, theta);
}

}  // namespace cpp_core

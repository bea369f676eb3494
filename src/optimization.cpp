// Option pricing models: SABR implied volatility by the closed-form expansion of
// Hagan, Kumar, Lesniewski and Woodward (2002), and the Heston (1993) call price by
// Fourier inversion of the characteristic function, in the stable form of
// Albrecher, Mayer, Schoutens and Tistaert (2007), integrated with a fixed trapezoidal rule.
#include "optimization.h"

#include <cmath>
#include <utility>

#include "lets_be_rational.h"

namespace cpp_core {

double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu) {
    if (F <= 0 || K <= 0 || T <= 0 || alpha <= 0 || nu < 0) return 0.0;
    // |rho| = 1 makes the log in the z/x(z) ratio singular; a NaN rho falls to the lower bound.
    const double r = rho > 0.9999 ? 0.9999 : (-0.9999 < rho ? rho : -0.9999);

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
    if (std::fabs(F - K) < 1e-7) return C * (alpha / std::pow(F, b));

    const double z = ((nu / alpha) * P) * L;
    double ratio = 1.0;
    if (std::fabs(z) >= 1e-7) {
        const double s = std::sqrt((1 - (r + r) * z) + z * z);
        const double x = std::log(((s + z) - r) / (1 - r));
        ratio = z / x;
    }
    const double D = ((((b * b) / 24) * (L * L) + 1) + (std::pow(b, 4) / 1920) * std::pow(L, 4)) * P;
    const double vol = (ratio * (alpha / D)) * C;
    return vol < 1e-4 ? 1e-4 : vol;
}

std::complex<double> heston_characteristic_function(std::complex<double> phi, double S, double T,
                                                    double r, double V0, double kappa,
                                                    double theta, double sigma, double rho) {
    using cd = std::complex<double>;
    const cd i(0.0, 1.0);
    const cd A = ((rho * sigma) * i) * phi;
    const cd E = kappa - A;
    const cd iphi = i * phi;
    const cd phi2 = phi * phi;
    const cd d = std::sqrt(E * E + (sigma * sigma) * (phi2 + iphi));
    // Albrecher et al.: g built from E - d over E + d pairs with the decaying exp(-dT), and the
    // log is taken of one quotient, so the principal branch never jumps along the integration.
    const cd g = (E - d) / (E + d);
    const cd e = std::exp(-d * T);
    const cd G = std::log((1.0 - g * e) / (1.0 - g));
    const cd C = ((E - d) * T - (G + G)) * ((theta * kappa) / (sigma * sigma));
    const cd Q = ((E - d) * (1.0 - e)) / (1.0 - g * e);
    return std::exp(C + Q * (V0 / (sigma * sigma)) + iphi * (r * T + std::log(S)));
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
    using cd = std::complex<double>;
    const cd i(0.0, 1.0);
    auto cf = [&](cd phi) {
        return heston_characteristic_function(phi, S, T, r, V0, kappa, theta, sigma, rho);
    };
    // P1: the stock-measure probability, CF shifted by -i and normalised by CF(-i) = S e^{rT}.
    auto first = [&](double u) -> double {
        if (u == 0.0) return 0.0;
        const double lnK = std::log(K);
        const cd num = std::exp(cd(0.0, -u * lnK)) * cf(cd(u, -1.0));
        const cd den = ((i * u) * S) * std::exp(r * T);
        return (num / den).real();
    };
    // P2: the risk-neutral exercise probability.
    auto second = [&](double u) -> double {
        if (u == 0.0) return 0.0;
        const double lnK = std::log(K);
        const cd num = std::exp(cd(0.0, -u * lnK)) * cf(cd(u, 0.0));
        return (num / (i * u)).real();
    };
    const double I1 = integrate_trapezoidal(first, 1e-5, 200.0, 200);
    const double I2 = integrate_trapezoidal(second, 1e-5, 200.0, 200);
    const double inv_pi = 0.3183098861837907;
    const double P1 = inv_pi * I1 + 0.5;
    const double P2 = inv_pi * I2 + 0.5;
    return S * P1 - (std::exp((-r) * T) * K) * P2;
}

double implied_volatility(double price, double F, double K, double T, double theta) {
    return ImpliedBlackVolatility(price, F, K, T, theta);
}

}  // namespace cpp_core

// Black-Scholes-Merton Greeks from d1 = ln(F/K)/s + s/2, d2 = d1 - s, s = sigma sqrt(T) (Black
// 1976; Haug, "The Complete Guide to Option Pricing Formulas", 2007, ch. 2), the price, vega and
// volga from the Black API, which keeps them accurate far out of the money.
#include "black/greeks.h"

#include <cmath>
#include <limits>

#include "black.h"
#include "normaldistribution.h"
#include "numeric_constants.h"

namespace cpp_core {

OptionGreeks black_greeks(double S, double F, double K, double sigma, double T, double discount,
                          double theta) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    OptionGreeks g{nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan};
    const bool in_domain = S > 0 && F > 0 && K > 0 && sigma >= 0 && T >= 0 && discount > 0 &&
                           S < inf && F < inf && K < inf && sigma < inf && T < inf &&
                           discount < inf;
    if (!in_domain) return g;
    const double w = theta < 0 ? -1.0 : 1.0;
    const double sqrt_T = std::sqrt(T);
    const double s = sigma * sqrt_T;
    const double x = std::log(F / K);
    double d1, d2, phi_d1;
    if (s > 0) {
        d1 = x / s + 0.5 * s;
        d2 = d1 - s;
        phi_d1 = std::exp(-0.5 * d1 * d1) * INV_SQRT_2PI;
    } else {  // the payoff's limits: d1 = d2 = +-inf away from the money, 0 at it
        d1 = d2 = x > 0 ? inf : (x < 0 ? -inf : 0.0);
        phi_d1 = x == 0 ? INV_SQRT_2PI : 0.0;
    }
    g.price = discount * Black(F, K, sigma, T, theta);
    g.delta_forward = discount * (w * norm_cdf(w * d1));
    g.vega = discount * Vega(F, K, sigma, T);
    g.volga = discount * Volga(F, K, sigma, T);
    if (s > 0) {
        g.gamma_forward = discount * phi_d1 / (F * s);
        g.vanna_forward = -discount * phi_d1 * d2 / sigma;  // d d1 / d sigma = -d2 / sigma
    } else {
        g.gamma_forward = x == 0 ? inf : 0.0;
        // At the money d2 / sigma = -sqrt(T)/2 for every sigma, so the limit is finite.
        g.vanna_forward = x == 0 ? discount * phi_d1 * 0.5 * sqrt_T : 0.0;
    }
    // d/dr of D Black(S e^{(r-q)T}) = T (F delta_forward - price) = T D w K Phi(w d2), taken in
    // the closed form, which does not cancel deep in the money.
    g.rho = T * discount * (w * K * norm_cdf(w * d2));
    detail::complete_spot_greeks(g, S, F, sigma, T, discount);
    return g;
}

}  // namespace cpp_core

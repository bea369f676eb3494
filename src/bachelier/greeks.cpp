// Bachelier (normal model) Greeks from d = (F - K)/s, s = sigma sqrt(T): price
// D (w (F - K) Phi(w d) + s phi(d)), whose derivatives in F and s are D w Phi(w d) and D phi(d)
// (Bachelier 1900; Schachermayer and Teichmann, "How close are the option pricing formulas of
// Bachelier and Black-Merton-Scholes?", Math. Finance 2008).
#include "bachelier/greeks.h"

#include <cmath>
#include <limits>

#include "bachelier.h"
#include "normaldistribution.h"
#include "numeric_constants.h"

namespace cpp_core {

OptionGreeks bachelier_greeks(double S, double F, double K, double sigma, double T,
                              double discount, double theta) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    OptionGreeks g{nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan};
    // The carry F/S must be a positive growth factor: S = F, or both of one sign.
    const bool carry_ok = S == F || F / S > 0;
    const bool in_domain = carry_ok && std::isfinite(S) && std::isfinite(F) && std::isfinite(K) &&
                           sigma >= 0 && T >= 0 && discount > 0 && sigma < inf && T < inf &&
                           discount < inf;
    if (!in_domain) return g;
    const double w = theta < 0 ? -1.0 : 1.0;
    const double sqrt_T = std::sqrt(T);
    const double s = sigma * sqrt_T;
    const double m = F - K;
    double d;
    if (s > 0) {
        d = m / s;
    } else {
        d = m > 0 ? inf : (m < 0 ? -inf : 0.0);
    }
    const double phi_d = std::exp(-0.5 * d * d) * INV_SQRT_2PI;
    g.price = discount * BachelierPrice(F, K, sigma, T, theta);
    g.delta_forward = discount * (w * norm_cdf(w * d));
    g.vega = discount * sqrt_T * phi_d;
    if (s > 0) {
        g.gamma_forward = discount * phi_d / s;
        g.vanna_forward = -discount * phi_d * d / sigma;  // d d / d sigma = -d / sigma
        g.volga = g.vega * d * d / sigma;
    } else {
        g.gamma_forward = m == 0 ? inf : 0.0;
        g.vanna_forward = 0.0;
        g.volga = 0.0;
    }
    // d/dr of D V(S e^{(r-q)T}): -T price + T F delta_forward.
    g.rho = T * (F * g.delta_forward - g.price);
    detail::complete_spot_greeks(g, S, F, sigma, T, discount);
    return g;
}

}  // namespace cpp_core

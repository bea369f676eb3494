// Heston call prices of a whole quote surface with their gradients in the five parameters, for
// the calibration: per maturity, the quadrature rule of the pricer (heston/detail/fourier_rule.h:
// Lewis's single integral with a Black-Scholes control variate, one strike-independent rule per
// maturity and parameter set) is built once and shared by every strike of that maturity.
//
// The price of each quote is heston_price_on_rule, the very number heston_call_price gives before
// its clamp into the no-arbitrage range. Its gradient is that of the price on the rule held fixed
// (Cui, del Baño Rollin and Germano 2017: the Fourier integral of the gradient of the
// characteristic function, heston/detail/cf_gradient.h), -sqrt(S K e^(-rT))/pi
// sum_j w_j Re[e^(i u_j k) d phi(u_j - i/2)]: the control variate's variance and the nodes, which
// move with the parameters, change the price by less than the rule's tolerance and are left out.
#pragma once

#include <cstddef>
#include <vector>

#include "heston/carry.h"
#include "heston/detail/cf_gradient.h"
#include "stop_token.h"

namespace cpp_core::detail {

class HestonSurfacePricer {
public:
    // Quotes i = 0..m-1 at strike K[i] and maturity T[i]; all K > 0, T > 0 (checked by callers).
    HestonSurfacePricer(double S, double r, const std::vector<double>& K,
                        const std::vector<double>& T);

    // A quote with its own rate, dividend yield and payoff (a put's gradient is the call's: the
    // parity terms do not depend on the model parameters). Quotes sharing T, r and q share the
    // rule.
    struct Quote {
        double K, T, r, q;
        HestonPayoff payoff;
    };
    HestonSurfacePricer(double S, const std::vector<Quote>& quotes);

    // price[i] and, when gradient is not null, gradient[5 i + j] = d price[i] / d parameter j
    // (order V0, kappa, theta, sigma, rho). The stop token is asked between maturities; returns
    // false, with the outputs incomplete, when it asked to stop, when the characteristic
    // function is not finite on the rule, or when a maturity's rule reaches HESTON_MAX_NODES (the
    // characteristic function decays too slowly for the pricer's accuracy: parameters near zero
    // variance with a large vol of variance). The calibration rejects such points.
    bool price(const HestonParameters& p, double* price, double* gradient,
               const StopToken& stop = {}) const;

    std::size_t size() const { return K_.size(); }

private:
    struct Slice {
        double T, r;
        double spot;       // the dividend-discounted spot S e^{-qT}
        double max_abs_k;  // resolved log-moneyness: the pricer's default or the slice's own
        std::vector<std::size_t> quotes;
    };
    std::vector<double> K_;
    std::vector<HestonPayoff> payoff_;
    std::vector<Slice> slices_;
};

}  // namespace cpp_core::detail

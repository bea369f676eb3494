// Greeks of a European option in the Bachelier (normal) model: the sensitivities of the
// discounted premium D BachelierPrice(F, K, sigma, T, theta), sigma in price units per square
// root of a year, in spot and in forward terms (inputs and conventions in
// include/greeks/option_greeks.h).
//
// Domain: F and K any real numbers, S with the sign of F (S = F exactly also for F = 0: the
// carry F/S is then 1), sigma >= 0, T >= 0, 0 < D finite; outside it (or with a NaN) every field
// is NaN. sigma sqrt(T) = 0 gives the discounted payoff and its limits, as for Black.
//
// Accuracy: closed forms in Phi(d), phi(d), d = (F - K)/(sigma sqrt(T)), with the price from
// BachelierPrice: within about 1e-13 relative of QuantLib's BachelierCalculator wherever a Greek
// is not tiny and the two agree on its definition. They do not on three: QuantLib's volga is the
// derivative of vega in the standard deviation (ours divided by sqrt(T)), its vanna is the
// undiscounted forward vanna (ours vanna_forward is D times it), and its theta takes the variance
// term with the spot gamma (ours with the forward gamma, as the model diffuses F: the derivative
// of the premium, which finite differences confirm); with F = S the thetas agree.
#pragma once

#include "greeks/option_greeks.h"

namespace cpp_core {

OptionGreeks bachelier_greeks(double S, double F, double K, double sigma, double T,
                              double discount, double theta);

}  // namespace cpp_core

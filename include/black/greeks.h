// Greeks of a European option in the Black (1976) model: the Black-Scholes-Merton sensitivities
// of the discounted premium D Black(F, K, sigma, T, theta), in spot and in forward terms
// (inputs and conventions in include/greeks/option_greeks.h).
//
// Domain: S, F, K > 0, sigma >= 0, T >= 0, 0 < D finite. Outside it (or with a NaN) every field
// is NaN. sigma sqrt(T) = 0 gives the discounted payoff and its limits: a digital delta (half of
// it at the money), zero gamma, vanna and volga away from the money, an infinite gamma at it.
//
// Accuracy: the price is Black's (relative eps (8 + h^2 + t^2), lets_be_rational.h), vega and
// volga are Vega and Volga times D, and the other Greeks are closed forms in Phi(d1), Phi(d2) and
// phi(d1) with Phi from norm_cdf (full relative accuracy in both tails): within about 1e-13
// relative of QuantLib's BlackCalculator wherever a Greek is not tiny (except QuantLib's volga,
// the derivative of vega in the standard deviation sigma sqrt(T), i.e. ours divided by sqrt(T)).
#pragma once

#include "greeks/option_greeks.h"

namespace cpp_core {

OptionGreeks black_greeks(double S, double F, double K, double sigma, double T, double discount,
                          double theta);

}  // namespace cpp_core

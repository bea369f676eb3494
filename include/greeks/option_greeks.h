// The sensitivities of a European option's discounted premium, shared by the Black and the
// Bachelier Greeks (include/black/greeks.h, include/bachelier/greeks.h).
//
// Market inputs, as QuantLib's BlackCalculator takes them: spot S, forward F to expiry, strike K,
// volatility sigma, time to expiry T in years, discount factor D to expiry, option type theta
// (< 0 a put, anything else a call). The carry is read off the forward: the rate is
// r = -ln(D)/T and the dividend (or foreign) yield q = r - ln(F/S)/T, all held flat. For an
// option on a forward or a future pass S = F (then q = r and the spot Greeks are the forward
// ones).
#pragma once

namespace cpp_core {

struct OptionGreeks {
    double price;          // D times the undiscounted price
    double delta;          // d price / dS, the forward moving with the spot (F/S fixed)
    double delta_forward;  // d price / dF
    double gamma;          // d^2 price / dS^2
    double gamma_forward;  // d^2 price / dF^2
    double vega;           // d price / d sigma (per unit of volatility, not per point)
    double theta;          // -d price / dT at fixed S, r, q and sigma (per year); 0 at T = 0
    double rho;            // d price / dr at fixed S, q and sigma
    double dividend_rho;   // d price / dq at fixed S, r and sigma
    double vanna;          // d^2 price / dS d sigma
    double vanna_forward;  // d^2 price / dF d sigma
    double volga;          // d^2 price / d sigma^2
};

namespace detail {

// The Greeks both models derive the same way from the forward ones, the carry being that of the
// forward over the spot: spot delta, gamma and vanna, theta, rho's carry term and dividend rho.
// Theta is minus the total derivative of D(T) V(F(T), sigma sqrt(T)) in T, that is
// -(ln(D) price + ln(F/S) F delta_forward + sigma vega / 2) / T (QuantLib's BlackCalculator
// writes the last term as variance S^2 gamma / 2, equal for Black).
void complete_spot_greeks(OptionGreeks& g, double S, double F, double sigma, double T,
                          double discount);

}  // namespace detail

}  // namespace cpp_core

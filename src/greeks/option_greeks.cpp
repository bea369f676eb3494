// The Greeks that follow from the forward ones and the carry F/S, the same for every model whose
// premium is D(T) V(F(T), sigma sqrt(T)) with F(T) = S e^{(r - q) T} and D(T) = e^{-r T}.
#include <cmath>

#include "greeks/option_greeks.h"

namespace cpp_core::detail {

void complete_spot_greeks(OptionGreeks& g, double S, double F, double sigma, double T,
                          double discount) {
    // S = F is an option on the forward itself: no carry, exactly (also for F = 0, Bachelier).
    const double carry = S == F ? 1.0 : F / S;
    g.delta = g.delta_forward * carry;
    g.gamma = g.gamma_forward * carry * carry;
    g.vanna = g.vanna_forward * carry;
    // dF/dq = -T F, and the discount factor does not depend on q.
    g.dividend_rho = -T * F * g.delta_forward;
    // dD/dT = ln(D)/T D, dF/dT = ln(F/S)/T F and d(sigma sqrt(T))/dT = sigma / (2 sqrt(T)), the
    // last times d price / d(sigma sqrt(T)) = vega / sqrt(T). At expiry nothing is left to decay.
    g.theta = T > 0 ? -(std::log(discount) * g.price + std::log(carry) * F * g.delta_forward +
                        0.5 * sigma * g.vega) /
                          T
                    : 0.0;
}

}  // namespace cpp_core::detail

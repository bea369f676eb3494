// Heston (1993) European calls and puts with carry: a continuously compounded rate r and a
// continuous dividend yield q. The model's characteristic function of ln(S_T / F) does not depend
// on r or q, so the option is the pricer's own with the forward F = S e^{(r-q)T} and the discount
// factor e^{-rT}: exactly heston_call_price_cpp at the spot S e^{-qT}. A put is priced from the
// same Fourier integral with the Black-Scholes put as its control variate (the put-call parity
// of the control carries over), so no premium is formed as a difference of two larger ones; its
// absolute error is the call's.
//
// Domain of the accuracy statement: that of heston_call_price_cpp (include/heston.h) with S
// replaced by S e^{-qT}, K / (S e^{-qT}) in [1/4, 4] and q in [-0.05, 0.15]: absolute error below
// 1e-8 S for calls and puts alike (measured against QuantLib's AnalyticHestonEngine with flat
// rate and dividend curves at relative tolerance 1e-12). The price lies in the no-arbitrage range
// (call: [max(S e^{-qT} - K e^{-rT}, 0), S e^{-qT}]; put: [max(K e^{-rT} - S e^{-qT}, 0), K e^{-rT}]).
// NaN for S <= 0, K <= 0, sigma = 0, T < 0, a NaN input or a non-finite q; the payoff at T = 0.
#pragma once

#include <array>
#include <cstddef>

#include "stop_token.h"

namespace cpp_core {

enum class HestonPayoff { Call, Put };

double heston_price(double S, double K, double T, double r, double q, double V0, double kappa,
                    double theta, double sigma, double rho, HestonPayoff payoff);

// One strike slice: n spots, strikes and payoffs sharing T, r, q and the parameters, each equal
// to heston_price bit for bit (the characteristic function is evaluated once per node for all
// strikes in the usual range, as in heston_call_prices). payoff may be null: all calls. Polls
// stop between strikes that need a rule of their own (the output is then incomplete).
void heston_prices(const double* S, const double* K, const HestonPayoff* payoff, std::size_t n,
                   double T, double r, double q, double V0, double kappa, double theta,
                   double sigma, double rho, double* out, const StopToken& stop = {});

// The arguments of one option: S, K, T, r, q, V0, kappa, theta, sigma, rho, flag (flag < 0: put).
constexpr std::size_t HESTON_OPERANDS = 11;
constexpr std::size_t HESTON_FLAG_OPERAND = 10;
using HestonArguments = std::array<double, HESTON_OPERANDS>;

// out[i] = heston_price(elems[i]...) for i < n, bit for bit, with the elements that share T, r, q
// and the parameters (compared bit for bit) priced together as one strike slice by heston_prices
// (src/heston/slice_grouping.cpp). Polls stop between slices and returns early when it asks to
// (the output is then incomplete).
void heston_prices_by_slice(const HestonArguments* elems, std::size_t n, double* out,
                            const StopToken& stop = {});

}  // namespace cpp_core

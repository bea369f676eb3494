// The Heston (1993) stochastic-volatility model: the call price by Fourier inversion (one
// strike or a slice of strikes), and its calibration to a surface of call prices. Internals (the
// quadrature rule, the gradient of the characteristic function, the surface pricer, the
// grouping of quotes into slices) are in include/heston/detail/; the kernels in src/heston/.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "solvers.h"
#include "stop_token.h"

namespace cpp_core {

std::complex<double> heston_characteristic_function(std::complex<double> phi, double S, double T,
                                                    double r, double V0, double kappa,
                                                    double theta, double sigma, double rho);
double integrate_trapezoidal(std::function<double(double)> f, double a, double b, int n);
// Heston (1993) call price, no dividends. Domain of the accuracy statement: S > 0, K/S in
// [1/4, 4], T from a day to 30 years, r in [-0.02, 0.15], V0 and theta in [1e-4, 1], kappa in
// [0.01, 20], sigma in [0.01, 3], rho in [-0.99, 0.99], Feller condition met or not. There the
// error is below 1e-8 S absolute and 1e-6 relative where the price exceeds 1e-4 S (measured
// about 1e-13 S against 1e-12 references), the price lies in [max(S - K e^{-rT}, 0), S] and is
// continuous in every input (one rule throughout, no regime switch). Method: one Fourier integral
// on Im z = -1/2 (Lewis 2001) with a Black-Scholes control variate, mapped trapezoidal rule; see
// heston/detail/fourier_rule.h. NaN for S <= 0, K <= 0, sigma = 0, T < 0 or a NaN input; the
// payoff max(S - K, 0) at T = 0.
// Cost: it follows the decay of the characteristic function, set by the expected integrated
// variance w = theta T + (V0 - theta)(1 - e^{-kappa T})/kappa: 30 to 300 nodes (5-30 us) for
// usual parameters, thousands where w is tiny (days to expiry with V0 near 1e-4: the function
// decays only past u ~ 7/sqrt(w) while the rule follows the strike's oscillation). Measured on
// 3,000 random sets of the box above (positive ranges and T log-uniform, T from a day to 30
// years), CPU time of one call: median 73 us, 25% above 0.3 ms, 3.6% above 1 ms, 0.4% above
// 3 ms, the slowest 22 ms (T = 1.6 days, V0 = 1e-4, rho = -0.98); with T uniform in years
// instead, median 32 us and none above 1 ms. T = 1 day, V0 = 1.25e-4, K/S = 3.07 takes about
// 8 ms. A strike slice (heston_call_prices) pays that cost once for all its strikes.
double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho);

// The calls of one strike slice (n spots and strikes sharing T, r and the parameters), each equal
// to heston_call_price_cpp: the characteristic function is evaluated once per node for all of
// those with K/S e^{rT} in [1/4, 4] (the nodes do not depend on the strike there); a strike
// further out gets a rule of its own, as in the scalar function, so each element is the scalar
// price bit for bit.
// Polls stop between strikes that need a rule of their own and returns early when it asks to (the
// output is then incomplete).
void heston_call_prices(const double* S, const double* K, std::size_t n, double T, double r,
                        double V0, double kappa, double theta, double sigma, double rho,
                        double* out, const StopToken& stop = {});

// The arguments of one call: S, K, T, r, V0, kappa, theta, sigma, rho.
constexpr std::size_t HESTON_CALL_OPERANDS = 9;
using HestonCallArguments = std::array<double, HESTON_CALL_OPERANDS>;

// out[i] = heston_call_price_cpp(elems[i]...) for i < n, bit for bit, with the elements that share
// T, r and the parameters (compared bit for bit) priced together as one strike slice by
// heston_call_prices (src/heston/slice_grouping.cpp). Polls stop between slices and returns
// early when it asks to (the output is then incomplete).
void heston_call_prices_by_slice(const HestonCallArguments* elems, std::size_t n, double* out,
                                 const StopToken& stop = {});

// Heston (V0, kappa, theta, sigma, rho) fitted to European call prices prices[i] at strikes K[i]
// and maturities T[i] (spot S, continuously compounded rate r, no dividends) by weighted least
// squares in price, sum w_i (C_Heston(K_i, T_i) - prices_i)^2, with the analytic gradient of the
// price (the Fourier integral of the gradient of the characteristic function; Cui, del Baño
// Rollin and Germano 2017). The model prices of one maturity share their quadrature nodes
// (include/heston/detail/surface_pricer.h). Bounds default to HESTON_LOWER_BOUNDS and
// HESTON_UPPER_BOUNDS; every iterate stays inside them. x0 empty: V0 and theta from the Black
// volatility of the quote nearest the money at the first and the last maturity, kappa, sigma and
// rho from HESTON_DEFAULT_START.
// Throws std::invalid_argument for: S not finite and positive, r not finite, fewer than 5
// quotes, lengths that differ, a strike or maturity not finite and positive, a maturity above
// 100 years, a price not finite or outside the no-arbitrage bounds of a call, bad weights (as for
// SABR), bounds not of length 5, with lower > upper or not keeping V0, kappa, theta, sigma
// positive and |rho| < 1, x0 of the wrong length, not finite or outside the bounds.
// This is heston_fit (include/heston/calibration.h) on calls without dividends and price errors;
// that function adds dividend yields, puts, per-quote rates, the implied-volatility objective,
// held parameters and the per-quote residuals. Calls and puts with a dividend yield:
// include/heston/carry.h.
struct HestonCalibration {
    double V0, kappa, theta, sigma, rho;
    double rmse;  // sqrt(sum w_i e_i^2 / sum w_i), e_i the price errors at the solution
    int iterations;
    CalibrationStatus status;
};
// The default bounds are the domain in which heston_call_price states its accuracy. Towards zero
// variance with a large vol of variance and |rho| near 1 the characteristic function decays so
// slowly that one evaluation of a surface needs tens of thousands of nodes per maturity; points
// where the pricer's rule reaches its node limit are rejected as outside the domain, and a fit to
// quotes without time value, which heads for that corner, still takes seconds.
constexpr double HESTON_LOWER_BOUNDS[5] = {1e-4, 0.01, 1e-4, 0.01, -0.99};
constexpr double HESTON_UPPER_BOUNDS[5] = {1.0, 20.0, 1.0, 3.0, 0.99};
constexpr double HESTON_DEFAULT_START[5] = {0.04, 1.0, 0.04, 0.5, -0.5};
HestonCalibration heston_calibrate(double S, const std::vector<double>& K,
                                   const std::vector<double>& T, double r,
                                   const std::vector<double>& prices,
                                   const std::vector<double>& x0 = {},
                                   const std::vector<double>& weights = {},
                                   const std::vector<double>& lower = {},
                                   const std::vector<double>& upper = {},
                                   const CalibrationOptions& options = {},
                                   const StopToken& stop = {});

}  // namespace cpp_core

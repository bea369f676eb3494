// The Heston call price as one Fourier integral on a fixed contour, split into a quadrature rule
// that depends on the maturity and the model parameters only (never on the strike) and an
// assembly of prices from characteristic-function values at the rule's nodes. The split lets a
// whole strike slice share one evaluation of the characteristic function per node, and lets a
// calibrator integrate the parameter derivatives of the characteristic function with the very
// rule that gives the price.
//
// The representation (Lewis 2001; also Attari 2004 in another guise): with F = S e^{rT},
// X = ln(S_T / F) and phi(z) = E[e^{i z X}] (phi(0) = phi(-i) = 1),
//
//   C = S - sqrt(S K e^{-rT}) / pi * Int_0^inf Re[e^{i u k} phi(u - i/2)] / (u^2 + 1/4) du,
//
// k = ln(S/K) + rT. The contour Im z = -1/2 lies inside the strip where phi is finite for every
// parameter set (the moments of S_T of order 0..1 always exist), so no damping parameter is
// chosen and nothing depends on the strike. A Black-Scholes control variate (Andersen and Lake
// 2018, among others) is subtracted under the integral and added back in closed form:
//
//   C = C_BS(w) - sqrt(S K e^{-rT}) / pi * Int_0^inf Re[e^{i u k} (phi - phi_BS,w)(u - i/2)]
//                                            / (u^2 + 1/4) du.
//
// phi and phi_BS agree at u = +-i/2 (both are 1 at z = 0 and z = -i), so the poles of
// 1/(u^2 + 1/4) cancel and the integrand is analytic in a wider strip; that is what lets a coarse
// trapezoidal rule converge geometrically. The characteristic function is the stable form of
// Albrecher, Mayer, Schoutens and Tistaert (2007), "The little Heston trap", whose principal
// logarithm never jumps along the contour.
//
// The rule is the trapezoidal rule on the whole line (the integrand is even after taking the
// real part), after the smooth change of variable u = psi(t) below: fine steps near u = 0, where
// the integrand's singularities come within 1/2 of the real axis, and coarse steps further out,
// where the only limit is the oscillation e^{iuk}. Sampling stops where the modulus of phi has
// fallen below the truncation tolerance.
#pragma once

#include <complex>
#include <vector>

namespace cpp_core::detail {

struct HestonParameters {
    double V0, kappa, theta, sigma, rho;
};

// Accuracy target of the rule, relative to the spot: the truncated tail and the discretisation
// error each stay below this (measured errors against 1e-12 references: about 1e-13 S for usual
// parameters, up to 1e-11 S where the closed-form tail below is used).
constexpr double HESTON_RULE_TOLERANCE = 1e-11;
// exp(-HESTON_DISCRETISATION_EXPONENT) is the trapezoidal rule's error factor, e^{-2 pi d / h}
// times the growth e^{|k| d} of the strike oscillation at distance d from the real axis.
constexpr double HESTON_DISCRETISATION_EXPONENT = 25.0;
// Half-width of the strip of analyticity used near u = 0 (the Lewis poles at +-i/2, and the
// moment-explosion singularities of phi, which never come closer) and far from it.
constexpr double HESTON_NEAR_STRIP = 0.5;
constexpr double HESTON_FAR_STRIP = 10.0;
// Extent in u of the finely stepped zone around the origin (2 leaves errors of 3e-10 S at
// maturities near 20 years with a vol of variance near 2, where the integrand changes fast there).
constexpr double HESTON_NEAR_ZONE = 4.0;
// The rule resolves the strike oscillation for |k| up to ln(HESTON_STRIKE_RATIO) + |r| T, that is
// strikes in [S/4, 4S] (more when the caller's strikes lie further out).
constexpr double HESTON_STRIKE_RATIO = 4.0;
// Where the characteristic function decays extremely slowly (V0 + kappa theta T of order 1e-4
// with a vol of variance of order 1, short maturities) sampling it until it is negligible would
// take up to millions of nodes. Past HESTON_SOFT_MAX_NODES nodes sampling stops as soon as phi is
// in its asymptotic regime, |e^{-dT}| < e^{-HESTON_ASYMPTOTIC_EXPONENT}, where
//   phi(u - i/2) = phi(U - i/2) exp(-B (u - U)) (1 + O(1/u^2)),
//   B = (V0 + kappa theta T)(sigma sqrt(1 - rho^2) + i rho sigma) / sigma^2,
// and the rest of the integral is added in closed form (exponential integrals). Normal
// parameters stop long before (30 to 300 nodes). HESTON_MAX_NODES bounds the work in any case.
constexpr int HESTON_SOFT_MAX_NODES = 2048;
constexpr double HESTON_ASYMPTOTIC_EXPONENT = 30.0;
constexpr int HESTON_MAX_NODES = 1 << 16;

// phi(z) = E[exp(i z ln(S_T/F))] of the Heston model, Albrecher et al. form, written without
// cancellation for small sigma (E - d = -sigma^2 (z^2 + iz) / (E + d)).
std::complex<double> heston_log_forward_cf(std::complex<double> z, double T,
                                           const HestonParameters& p);

// The expected integrated variance E[Int_0^T V dt] = theta T + (V0 - theta)(1 - e^{-kappa T})/kappa.
double heston_expected_total_variance(double T, const HestonParameters& p);

// The largest |ln(S/K) + rT| the rule for maturity T and rate r resolves by default.
double heston_default_max_log_moneyness(double T, double r);

struct HestonFourierRule {
    std::vector<double> u;       // abscissas; the contour points are z_j = u_j - i/2
    std::vector<double> weight;  // mapped trapezoidal weight, times 1/(u_j^2 + 1/4)
    std::vector<std::complex<double>> heston_cf;    // phi(z_j) for the rule's parameters
    std::vector<std::complex<double>> control_cf;   // phi_BS(z_j) = exp(-w (u_j^2 + 1/4) / 2)
    double control_variance = 0;  // w of the control variate
    bool finite = true;           // false if phi was not finite at some node (absurd input)
    // Set where sampling stopped before phi was negligible: the integral past the last node is
    // then phi(U - i/2) Int_U^inf exp(-B (u - U) + iuk) / (u^2 + 1/4) du, B = tail_rate.
    bool has_tail = false;
    std::complex<double> tail_rate;
};

// Builds the rule for (T, p), resolving strikes with |ln(S/K) + rT| <= max_abs_log_moneyness
// (pass at least heston_default_max_log_moneyness so that the nodes do not depend on the strike
// inside the usual range). The nodes depend on the parameters through the decay of phi (where
// sampling stops) and the control variance; both are smooth or stepwise-constant in the
// parameters, and a step changes the price by less than the tolerance.
HestonFourierRule heston_fourier_rule(double T, const HestonParameters& p,
                                      double max_abs_log_moneyness);

// sum_j weight_j Re[values_j e^{i u_j k}]: the rule applied to any function sampled at its nodes.
// (Where the rule has a tail, the price adds it in closed form; the sum here does not, so a
// gradient built on it leaves out the part of the integral beyond the last node.)
double heston_fourier_sum(const HestonFourierRule& rule, const std::complex<double>* values,
                          double k);

// sqrt(S K e^{-rT}) / pi: the factor in front of the integral.
double heston_lewis_factor(double S, double K, double T, double r);

// The (unclamped) call price from a rule:
//   C_BS(w) - heston_lewis_factor * heston_fourier_sum(rule, heston_cf - control_cf, k).
// A calibrator holding the rule fixed gets the derivative of this with respect to a parameter q
// as -heston_lewis_factor * heston_fourier_sum(rule, d phi / d q at the nodes, k) (Cui, del Bano
// Rollin and Germano 2017 give d phi / d q in closed form): with w held fixed along with the
// nodes, neither C_BS(w) nor phi_BS depends on q. Rebuild the rule at each new parameter point
// (once per iteration); the nodes' own dependence on the parameters moves the price by less than
// the tolerance and is not part of the gradient.
double heston_price_on_rule(const HestonFourierRule& rule, double S, double K, double T, double r);

// The second half of heston_price_on_rule: the price from the sum
//   s = sum_j weight_j Re[(heston_cf_j - control_cf_j) e^{i u_j k}],  k = ln(S/K) + rT,
// with the closed-form tail added where the rule has one. For a caller that forms other sums at
// the same phases (the calibrator's gradient) in the same pass over the nodes; the rule must be
// finite.
double heston_price_from_sum(const HestonFourierRule& rule, double S, double K, double T, double r,
                             double k, double s);

// Black-Scholes call with total variance w (no dividends).
double black_scholes_call_total_variance(double S, double K, double T, double r, double w);

// The put of heston_price_from_sum: the same integral, with the Black-Scholes put as the control
// (C - P = S - K e^{-rT} holds for the model and the control alike, so the put is the control
// put minus the same correction, with no cancellation against the forward for out-of-the-money
// puts).
double heston_put_price_from_sum(const HestonFourierRule& rule, double S, double K, double T,
                                 double r, double k, double s);
double black_scholes_put_total_variance(double S, double K, double T, double r, double w);

}  // namespace cpp_core::detail

// Heston calls and puts with a dividend yield (see include/heston/carry.h): the pricer's rule on
// the dividend-discounted spot S e^{-qT}, which carries the forward S e^{(r-q)T}.
#include "heston/carry.h"

#include <cmath>
#include <limits>

#include "heston/detail/fourier_rule.h"

namespace cpp_core {

namespace {

// Everything a slice shares is checked once: a zero sigma, a NaN parameter, a negative maturity
// or a non-finite dividend yield make the whole slice NaN.
bool slice_parameters_valid(double T, double r, double q, const detail::HestonParameters& p) {
    return p.sigma != 0.0 && !std::isnan(T) && T >= 0.0 && !std::isnan(r) && std::isfinite(q) &&
           !std::isnan(p.V0) && !std::isnan(p.kappa) && !std::isnan(p.theta) &&
           !std::isnan(p.sigma) && !std::isnan(p.rho);
}

// No-arbitrage range of the option on the dividend-discounted spot S (call: [max(S - DK, 0), S],
// put: [max(DK - S, 0), DK], D = e^{-rT}); the quadrature's error is far below the width of the
// range, so clamping only removes sub-tolerance excursions (and keeps continuity).
double clamp_to_no_arbitrage_range(double price, double S, double K, double T, double r,
                                   HestonPayoff payoff) {
    const double discounted_K = K * std::exp(-r * T);
    const bool put = payoff == HestonPayoff::Put;
    const double lower = std::fmax(put ? discounted_K - S : S - discounted_K, 0.0);
    const double upper = put ? discounted_K : S;
    if (price < lower) return lower;
    if (price > upper) return upper;
    return price;
}

double price_on_rule(const detail::HestonFourierRule& rule, double S, double K, double T, double r,
                     HestonPayoff payoff) {
    if (payoff == HestonPayoff::Call) return detail::heston_price_on_rule(rule, S, K, T, r);
    if (!rule.finite) return std::numeric_limits<double>::quiet_NaN();
    const double k = std::log(S / K) + r * T;
    // The sum of heston_price_on_rule, node for node.
    double s = 0.0;
    for (std::size_t j = 0; j < rule.u.size(); ++j) {
        const std::complex<double> v = rule.heston_cf[j] - rule.control_cf[j];
        const double phase = rule.u[j] * k;
        s += rule.weight[j] * (v.real() * std::cos(phase) - v.imag() * std::sin(phase));
    }
    return detail::heston_put_price_from_sum(rule, S, K, T, r, k, s);
}

}  // namespace

void heston_prices(const double* S, const double* K, const HestonPayoff* payoff, std::size_t n,
                   double T, double r, double q, double V0, double kappa, double theta,
                   double sigma, double rho, double* out, const StopToken& stop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const detail::HestonParameters p{V0, kappa, theta, sigma, rho};
    const bool slice_valid = slice_parameters_valid(T, r, q, p);
    auto type = [&](std::size_t j) { return payoff ? payoff[j] : HestonPayoff::Call; };
    for (std::size_t j = 0; j < n; ++j) {
        if (!slice_valid || !(S[j] > 0.0 && K[j] > 0.0)) {
            out[j] = nan;
        } else if (T == 0.0) {  // expiry: the payoff
            out[j] = std::fmax(type(j) == HestonPayoff::Put ? K[j] - S[j] : S[j] - K[j], 0.0);
        }
    }
    if (!slice_valid || T == 0.0) return;
    // The dividend-discounted spot S e^{-qT} (S itself when q = 0, so that the calls without a
    // dividend are the historical numbers bit for bit).
    const double carry = q == 0.0 ? 1.0 : std::exp(-q * T);
    // One rule, built on first use, serves every strike in the usual range [S/4, 4S] of the
    // spot; a strike further out gets a rule of its own that resolves its oscillation, as the
    // scalar function builds it, so every element equals the scalar price bit for bit.
    const double k_default = detail::heston_default_max_log_moneyness(T, r - q);
    detail::HestonFourierRule shared;
    bool have_shared = false;
    for (std::size_t j = 0; j < n; ++j) {
        if (!(S[j] > 0.0 && K[j] > 0.0)) continue;
        const double spot = q == 0.0 ? S[j] : S[j] * carry;
        const double k = std::fabs(std::log(spot / K[j]) + r * T);
        double price;
        if (k <= k_default) {
            if (!have_shared) {
                shared = detail::heston_fourier_rule(T, p, k_default);
                have_shared = true;
            }
            price = price_on_rule(shared, spot, K[j], T, r, type(j));
        } else {
            if (stop.stop_requested()) return;
            price = price_on_rule(detail::heston_fourier_rule(T, p, k), spot, K[j], T, r, type(j));
        }
        out[j] = clamp_to_no_arbitrage_range(price, spot, K[j], T, r, type(j));
    }
}

double heston_price(double S, double K, double T, double r, double q, double V0, double kappa,
                    double theta, double sigma, double rho, HestonPayoff payoff) {
    double price;
    heston_prices(&S, &K, &payoff, 1, T, r, q, V0, kappa, theta, sigma, rho, &price);
    return price;
}

}  // namespace cpp_core

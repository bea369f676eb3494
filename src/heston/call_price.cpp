// The Heston (1993) call price. The public characteristic function of ln S_T (the pricer's
// characteristic function of the log-forward, shifted) and the plain trapezoidal rule live here; the
// price is one Fourier integral with a Black-Scholes control variate on a strike-independent
// rule, built in fourier_rule.cpp (see include/heston/detail/fourier_rule.h).
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "heston.h"
#include "heston/detail/fourier_rule.h"

namespace cpp_core {

std::complex<double> heston_characteristic_function(std::complex<double> phi, double S, double T,
                                                    double r, double V0, double kappa,
                                                    double theta, double sigma, double rho) {
    // The pricer's characteristic function of ln(S_T / F), F = S e^{rT}, shifted to ln S_T.
    const std::complex<double> drift(0.0, std::log(S) + r * T);
    return std::exp(phi * drift) *
           detail::heston_log_forward_cf(phi, T, detail::HestonParameters{V0, kappa, theta, sigma, rho});
}

double integrate_trapezoidal(std::function<double(double)> f, double a, double b, int n) {
    const double h = (b - a) / n;
    const double fa = f(a);
    const double fb = f(b);
    double s = (fa + fb) * 0.5;
    for (int k = 1; k < n; ++k) s = s + f(k * h + a);
    return h * s;
}

namespace {

// Quadrature nodes summed over strikes between two looks at the stop token (a few tens of
// microseconds of work).
constexpr std::size_t HESTON_NODES_PER_POLL = 1 << 14;

// Everything a slice of calls shares is checked once: a zero or non-finite sigma, a NaN
// parameter or a negative maturity make the whole slice NaN.
bool slice_parameters_valid(double T, double r, const detail::HestonParameters& p) {
    return p.sigma != 0.0 && !std::isnan(T) && T >= 0.0 && !std::isnan(r) && !std::isnan(p.V0) &&
           !std::isnan(p.kappa) && !std::isnan(p.theta) && !std::isnan(p.sigma) &&
           !std::isnan(p.rho);
}

// No-arbitrage range max(S - K e^{-rT}, 0) <= C <= S; the quadrature's error is far below the
// width of the range, so clamping only removes sub-tolerance excursions (and keeps continuity).
double clamp_to_no_arbitrage_range(double price, double S, double K, double T, double r) {
    const double lower = std::fmax(S - K * std::exp(-r * T), 0.0);
    if (price < lower) return lower;
    if (price > S) return S;
    return price;
}

}  // namespace

void heston_call_prices(const double* S, const double* K, std::size_t n, double T, double r,
                        double V0, double kappa, double theta, double sigma, double rho,
                        double* out, const StopToken& stop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const detail::HestonParameters p{V0, kappa, theta, sigma, rho};
    const bool slice_valid = slice_parameters_valid(T, r, p);
    for (std::size_t j = 0; j < n; ++j) {
        if (!slice_valid || !(S[j] > 0.0 && K[j] > 0.0)) {
            out[j] = nan;
        } else if (T == 0.0) {  // expiry: the payoff
            out[j] = std::fmax(S[j] - K[j], 0.0);
        }
    }
    if (!slice_valid || T == 0.0) return;
    // One rule, built on first use, serves every strike in the usual range [S/4, 4S]; a strike
    // further out gets a rule of its own that resolves its oscillation, exactly as the scalar
    // function builds it, so every element equals the scalar price bit for bit. A strike beyond
    // F HESTON_MAX_STRIKE_RATIO is extrapolated from the price at that edge (heston/detail/fourier_rule.h).
    const double k_default = detail::heston_default_max_log_moneyness(T, r);
    const double k_edge = std::log(detail::HESTON_MAX_STRIKE_RATIO);
    detail::HestonFourierRule shared, edge;
    bool have_shared = false, have_edge = false;
    // Nodes summed since the last look at the stop token: a strike on a rule of 65,536 nodes
    // takes about a millisecond, on a usual one a fraction of a microsecond.
    std::size_t nodes_since_poll = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!(S[j] > 0.0 && K[j] > 0.0)) continue;
        const double signed_k = std::log(S[j] / K[j]) + r * T;
        const double k = std::fabs(signed_k);
        const detail::HestonFourierRule* rule;
        detail::HestonFourierRule own;
        double strike = K[j];
        bool extrapolated = false;
        if (k <= k_default) {
            if (!have_shared) {
                shared = detail::heston_fourier_rule(T, p, k_default);
                have_shared = true;
            }
            rule = &shared;
        } else if (signed_k < -k_edge) {
            if (stop.stop_requested()) return;
            if (!have_edge) {
                edge = detail::heston_fourier_rule(T, p, k_edge);
                have_edge = true;
            }
            rule = &edge;
            strike = S[j] * std::exp(r * T) * detail::HESTON_MAX_STRIKE_RATIO;
            extrapolated = true;
        } else {
            if (stop.stop_requested()) return;
            own = detail::heston_fourier_rule(T, p, k);
            rule = &own;
        }
        nodes_since_poll += rule->u.size();
        if (nodes_since_poll >= HESTON_NODES_PER_POLL) {
            if (stop.stop_requested()) return;
            nodes_since_poll = 0;
        }
        const double price = clamp_to_no_arbitrage_range(
            detail::heston_price_on_rule(*rule, S[j], strike, T, r), S[j], strike, T, r);
        if (!extrapolated) {
            out[j] = price;
            continue;
        }
        // The power-law tail from the edge (heston/detail/fourier_rule.h).
        const double inner_strike = strike / detail::HESTON_TAIL_SLOPE_STEP;
        const double inner = clamp_to_no_arbitrage_range(
            detail::heston_price_on_rule(*rule, S[j], inner_strike, T, r), S[j], inner_strike, T, r);
        const double slope =
            price > 0 && inner > price ? std::log(inner / price) / std::log(detail::HESTON_TAIL_SLOPE_STEP)
                                       : 0.0;
        const double tail = price > 0 ? price * std::pow(strike / K[j], slope) : 0.0;
        out[j] = clamp_to_no_arbitrage_range(tail, S[j], K[j], T, r);
    }
}

double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho) {
    double price;
    heston_call_prices(&S, &K, 1, T, r, V0, kappa, theta, sigma, rho, &price);
    return price;
}

}  // namespace cpp_core

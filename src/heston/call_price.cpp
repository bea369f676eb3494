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
    // function builds it, so every element equals the scalar price bit for bit.
    const double k_default = detail::heston_default_max_log_moneyness(T, r);
    detail::HestonFourierRule shared;
    bool have_shared = false;
    for (std::size_t j = 0; j < n; ++j) {
        if (!(S[j] > 0.0 && K[j] > 0.0)) continue;
        const double k = std::fabs(std::log(S[j] / K[j]) + r * T);
        double price;
        if (k <= k_default) {
            if (!have_shared) {
                shared = detail::heston_fourier_rule(T, p, k_default);
                have_shared = true;
            }
            price = detail::heston_price_on_rule(shared, S[j], K[j], T, r);
        } else {
            if (stop.stop_requested()) return;
            price = detail::heston_price_on_rule(detail::heston_fourier_rule(T, p, k), S[j], K[j], T, r);
        }
        out[j] = clamp_to_no_arbitrage_range(price, S[j], K[j], T, r);
    }
}

double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho) {
    double price;
    heston_call_prices(&S, &K, 1, T, r, V0, kappa, theta, sigma, rho, &price);
    return price;
}

}  // namespace cpp_core

// The Heston (1993) call price. The public characteristic function of ln S_T (the pricer's
// characteristic function of the log-forward, shifted) and the plain trapezoidal rule live here; the
// price is one Fourier integral with a Black-Scholes control variate on a strike-independent
// rule, built in fourier_rule.cpp (see include/heston/detail/fourier_rule.h).
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "heston.h"
#include "heston/carry.h"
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

void heston_call_prices(const double* S, const double* K, std::size_t n, double T, double r,
                        double V0, double kappa, double theta, double sigma, double rho,
                        double* out, const StopToken& stop) {
    heston_prices(S, K, nullptr, n, T, r, 0.0, V0, kappa, theta, sigma, rho, out, stop);
}

double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho) {
    double price;
    heston_call_prices(&S, &K, 1, T, r, V0, kappa, theta, sigma, rho, &price);
    return price;
}

}  // namespace cpp_core

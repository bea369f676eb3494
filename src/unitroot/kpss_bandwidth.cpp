// Hobijn, Franses & Ooms (1998) lag count for the KPSS long-run variance:
//   s0 = gamma_0 + 2 sum_{i=1..l} gamma_i,  s1 = 2 sum_{i=1..l} i gamma_i,  l = floor(n^(2/9)),
//   lags = floor(1.1447 ((s1 / s0)^2)^(1/3) n^(1/3)),
// gamma_i = sum_t e_t e_{t-i} / n the residuals' autocovariances.
#include "unitroot/kpss_bandwidth.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "detail/finite_value.h"
#include "unitroot/detail/polled_rows.h"
#include "unitroot/detail/power_of_two_scaling.h"

namespace cpp_core {

namespace {

using detail::stop_at_row;

// Residuals of y about its mean, or about its least-squares line in t when `trend`; the series
// is first taken about y[0] and time about its mean, so that neither carries an offset. Null when
// the stop token asks to stop.
detail::RowBuffer residuals(const StridedSeries& y, bool trend, const StopToken& stop) {
    const std::ptrdiff_t n = y.size;
    detail::RowBuffer e = detail::uninitialised_rows(n);
    const double origin = y[0];
    double mean = 0.0;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (stop_at_row(t, stop)) return nullptr;
        e[t] = y[t] - origin;
        mean += e[t];
    }
    mean /= static_cast<double>(n);
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (stop_at_row(t, stop)) return nullptr;
        e[t] -= mean;
    }
    if (!trend) return e;
    const double t_mean = 0.5 * static_cast<double>(n - 1);
    double sxy = 0.0, sxx = 0.0;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (stop_at_row(t, stop)) return nullptr;
        const double s = static_cast<double>(t) - t_mean;
        sxy += s * e[t];
        sxx += s * s;
    }
    const double slope = sxy / sxx;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (stop_at_row(t, stop)) return nullptr;
        e[t] -= slope * (static_cast<double>(t) - t_mean);
    }
    return e;
}

}  // namespace

std::ptrdiff_t kpss_automatic_lags(const StridedSeries& y, Deterministic regression,
                                   const StopToken& stop) {
    const std::ptrdiff_t n = y.size;
    if (n < 2) return -1;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (stop_at_row(t, stop)) return -1;
        if (!detail::is_finite_value(y[t])) return -1;
    }
    // s1 / s0 does not depend on the scale: data whose squares would leave the double range are
    // taken as an exact power-of-two copy.
    const bool trend = regression == Deterministic::ConstantTrend;
    const int exponent = detail::rescaling_exponent(y, stop);
    if (stop.stop_requested()) return -1;
    detail::RowBuffer e;
    if (exponent == 0) {
        e = residuals(y, trend, stop);
    } else {
        const detail::RowBuffer copy = detail::scaled_copy(y, exponent, stop);
        if (copy) e = residuals(StridedSeries(copy.get(), n), trend, stop);
    }
    if (!e) return -1;  // stopped
    const double N = static_cast<double>(n);
    const auto covlags = static_cast<std::ptrdiff_t>(std::pow(N, 2.0 / 9.0));
    double s0 = 0.0;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (stop_at_row(t, stop)) return -1;
        s0 += e[t] * e[t];
    }
    s0 /= N;
    double s1 = 0.0;
    for (std::ptrdiff_t i = 1; i <= covlags && i < n; ++i) {
        double prod = 0.0;
        for (std::ptrdiff_t t = i; t < n; ++t) {
            if (stop_at_row(t, stop)) return -1;
            prod += e[t] * e[t - i];
        }
        prod /= N / 2.0;
        s0 += prod;
        s1 += static_cast<double>(i) * prod;
    }
    const double s_hat = s1 / s0;
    const double gamma = BARTLETT_BANDWIDTH_CONSTANT * std::pow(s_hat * s_hat, 1.0 / 3.0);
    const double lags = gamma * std::pow(N, 1.0 / 3.0);
    if (!std::isfinite(lags)) return -1;
    return std::min(static_cast<std::ptrdiff_t>(lags), n - 1);
}

}  // namespace cpp_core

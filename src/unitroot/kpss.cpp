// KPSS stationarity test (Kwiatkowski, Phillips, Schmidt & Shin 1992) with the Bartlett
// (Newey & West 1987) long-run variance and the Schwert (1989) rule for the lag count.
//
// The long-run variance in O(n) for any lag count L. With zero padding outside the sample and
// B_m = e_{m-L} + … + e_m (the moving sums of L + 1 residuals, m = 0 … n-1+L),
//   sum_m B_m^2 = sum_{i,j} e_i e_j (L + 1 - |i - j|)_+
//               = (L + 1) [ sum_i e_i^2 + 2 sum_{s=1..L} (1 - s/(L+1)) sum_j e_{j+s} e_j ],
// the Bartlett-weighted sum of autocovariances times L + 1 (the batch-means form of the
// Bartlett estimator, e.g. Priestley 1981, 6.2.3). A sum of squares: never negative and free
// of the cancellation between autocovariances of opposite signs. Each B_m is formed without
// subtraction as a suffix sum of one block of L + 1 residuals plus a prefix sum of the next,
// so its rounding error is that of a plain sum of at most 2(L + 1) terms.
//
// Residuals from a shifted series: y - y[0] (exact for a constant series, so a constant gives
// zero residuals and no statistic), and for "ct" the least-squares line on t centred at its
// mean, which separates the slope from the level.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "detail/finite_value.h"
#include "unitroot.h"
#include "unitroot/detail/polled_rows.h"
#include "unitroot/detail/power_of_two_scaling.h"

namespace cpp_core {

using detail::is_finite_value;

double kpss_p_value(double kpss_stat, Deterministic regression) {
    // No statistic, no p-value.
    if (std::isnan(kpss_stat)) return kpss_stat;
    // Upper-tail 1 %, 5 % and 10 % critical values, Kwiatkowski et al. (1992), Table 1.
    if (regression == Deterministic::Constant) {
        if (kpss_stat > 0.739) return 0.01;
        if (kpss_stat > 0.463) return 0.05;
        if (kpss_stat > 0.347) return 0.10;
        return 0.20;
    }
    if (regression == Deterministic::ConstantTrend) {
        if (kpss_stat > 0.216) return 0.01;
        if (kpss_stat > 0.146) return 0.05;
        if (kpss_stat > 0.119) return 0.10;
        return 0.20;
    }
    return 0.10;
}

namespace {

// Bartlett lag count of Schwert (1989): ceil(12 (n/100)^(1/4)).
int schwert_lag_count(double N) { return static_cast<int>(std::ceil(12.0 * std::pow(N / 100.0, 0.25))); }

// sum over m of B_m^2, B_m the sum of e[i] over i in [m - W + 1, m] ∩ [0, n), W >= 1; NaN
// when the stop token asked to stop.
double sum_of_squared_moving_sums(const double* e, std::ptrdiff_t n, std::ptrdiff_t W,
                                  const StopToken& stop) {
    using detail::stop_at_row;
    constexpr double stopped = std::numeric_limits<double>::quiet_NaN();
    if (n == 0) return 0.0;
    double total = 0.0;
    // Windows cut by the start: m = 0 … min(W, n) - 2, prefix sums e[0] + … + e[m].
    const std::ptrdiff_t head = std::min(W, n) - 1;
    double prefix = 0.0;
    for (std::ptrdiff_t m = 0; m < head; ++m) {
        if (stop_at_row(m, stop)) return stopped;
        prefix += e[m];
        total += prefix * prefix;
    }
    // Windows cut by the end: m = max(W, n) … n + W - 2, suffix sums e[j] + … + e[n-1] for
    // j = m - W + 1 = max(W, n) - W + 1 … n - 1, accumulated from the end.
    const std::ptrdiff_t tail_first = std::max(W, n) - W + 1;
    double suffix = 0.0, tail = 0.0;
    for (std::ptrdiff_t j = n - 1; j >= tail_first; --j) {
        if (stop_at_row(j, stop)) return stopped;
        suffix += e[j];
        tail += suffix * suffix;
    }
    if (W >= n) {
        // m = n-1 … W-1: every window holds the whole series.
        double all = 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            if (stop_at_row(i, stop)) return stopped;
            all += e[i];
        }
        total += static_cast<double>(W - n + 1) * (all * all);
        return total + tail;
    }
    // Whole windows m = W-1 … n-1. Blocks of W rows, block b = rows bW … bW+W-1: the window
    // ending at m in block b is the suffix of block b-1 from m-W+1 plus the prefix of block b
    // up to m. suf[k] = e[(b-1)W + k] + … + e[bW - 1] for k = 1 … W, suf[W] = 0 (for b = 0,
    // only m = W-1 occurs and reads suf[W]).
    // Only suf[1 … W] is read: suf[W] = 0 here, the others written by each block for the next.
    const detail::RowBuffer suf = detail::uninitialised_rows(W + 1);
    suf[static_cast<std::size_t>(W)] = 0.0;
    double whole = 0.0;
    for (std::ptrdiff_t start = 0; start < n; start += W) {
        const std::ptrdiff_t first_m = std::max(start, W - 1);
        const std::ptrdiff_t end = std::min(start + W, n);
        double pre = 0.0;
        for (std::ptrdiff_t m = start; m < end; ++m) {
            if (stop_at_row(m, stop)) return stopped;
            pre += e[m];
            if (m >= first_m) {
                const double B = suf[static_cast<std::size_t>(m - start + 1)] + pre;
                whole += B * B;
            }
        }
        // Suffix sums of this block for the next one (only needed if a next block exists).
        if (end < n) {
            double s = 0.0;
            for (std::ptrdiff_t k = W - 1; k >= 1; --k) {
                if (stop_at_row(k, stop)) return stopped;
                s += e[start + k];
                suf[static_cast<std::size_t>(k)] = s;
            }
        }
    }
    return (total + whole) + tail;
}

// fast_kpss on the series as it is.
KpssResult fast_kpss_as_given(const StridedSeries& y, Deterministic regression, KpssLags nlags,
                              const StopToken& stop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::ptrdiff_t n = y.size;
    const double N = static_cast<double>(n);
    const int L = nlags.rule == KpssLags::Rule::Explicit ? nlags.count : schwert_lag_count(N);
    const KpssResult not_run{nan, static_cast<double>(L), nan};
    if (n == 0 || stop.stop_requested()) return not_run;

    // Three passes: the shifted series with its sums; for "ct" the slope; the residuals with
    // their partial sums.
    using detail::stop_at_row;
    const detail::RowBuffer e = detail::uninitialised_rows(n);
    const double y0 = regression == Deterministic::None ? 0.0 : y[0];
    double spread = 0.0;  // sum of (y - y0)^2
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (stop_at_row(i, stop)) return not_run;
        const double v = y[i];
        if (!is_finite_value(v)) return not_run;
        e[i] = v - y0;
        spread += e[i] * e[i];
        sum += e[i];
    }
    const double mean = regression == Deterministic::None ? 0.0 : sum / N;
    // Least-squares slope on t centred at its mean (n+1)/2 ("ct"); the line passes through the
    // means, so the residual is the demeaned value less slope * (t - mean t).
    const double t_mean = 0.5 * (N + 1.0);
    double slope = 0.0;
    if (regression == Deterministic::ConstantTrend) {
        double stt = 0.0, sty = 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            if (stop_at_row(i, stop)) return not_run;
            const double tc = static_cast<double>(i + 1) - t_mean;
            stt += tc * tc;
            sty += tc * (e[i] - mean);
        }
        slope = stt > 0.0 ? sty / stt : 0.0;
    }
    if (stop.stop_requested()) return not_run;

    // eta = sum of squared partial sums / n^2; residual sum of squares for the floor.
    double partial = 0.0, sum_s2 = 0.0, sum_e2 = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (stop_at_row(i, stop)) return not_run;
        double r = e[i];
        if (regression != Deterministic::None) r = r - mean;
        if (regression == Deterministic::ConstantTrend)
            r -= slope * (static_cast<double>(i + 1) - t_mean);
        e[i] = r;
        partial += r;
        sum_s2 += partial * partial;
        sum_e2 += r * r;
    }
    if (!(sum_e2 > KPSS_RESIDUAL_RELATIVE_FLOOR * spread) || !std::isfinite(sum_s2))
        return not_run;
    const double eta = sum_s2 / (N * N);

    // Bartlett long-run variance: sum of squared moving sums of L + 1 residuals / ((L + 1) n).
    // L <= 0 has no autocovariance term: the variance is sum e^2 / n, the form with L = 0.
    const std::ptrdiff_t W = static_cast<std::ptrdiff_t>(std::max(L, 0)) + 1;
    const double lambda = sum_of_squared_moving_sums(e.get(), n, W, stop) / (static_cast<double>(W) * N);
    if (stop.stop_requested()) return not_run;

    const double kpss_stat = eta / lambda;
    if (!std::isfinite(kpss_stat)) return not_run;
    return {kpss_stat, static_cast<double>(L), kpss_p_value(kpss_stat, regression)};
}

}  // namespace

// Data too small or too large for their squares are tested as an exact copy y * 2^-e (see
// power_of_two_scaling.h): the statistic is a ratio of sums of squares, the same at any scale.
KpssResult fast_kpss(const StridedSeries& y, Deterministic regression, KpssLags nlags,
                     const StopToken& stop) {
    detail::require_working_memory(y.size);
    const int e = detail::rescaling_exponent(y, stop);
    if (e == 0) return fast_kpss_as_given(y, regression, nlags, stop);
    const detail::RowBuffer copy = detail::scaled_copy(y, e, stop);
    if (!copy) return fast_kpss_as_given(StridedSeries(), regression, nlags, stop);  // stopped
    return fast_kpss_as_given(StridedSeries(copy.get(), y.size), regression, nlags, stop);
}

}  // namespace cpp_core

// Augmented Dickey-Fuller test (Said & Dickey 1984): every lag count fitted on one common
// sample, the count with the smallest AIC reported, step p-values from the asymptotic critical
// values of MacKinnon (1994).
//
// All lag counts from one Cholesky factorisation. The regressors of lag count k are the first
// p_k = idx + 1 + k columns of those of max_lag, in the same order and on the same rows, so
// their cross-product matrix G_k is the leading p_k-block of G and its Cholesky factor is the
// leading block of G's factor L. With w = L^-1 h and v = L^-1 e_idx (idx: the lagged level),
// the fit of lag count k needs only the first p_k entries of both (Golub & Van Loan, 4.2):
//   SSR_k = q - sum_{i<p_k} w_i^2,  gamma_k = sum_{i<p_k} v_i w_i,  (G_k^-1)_idx,idx = sum v_i^2.
// One factorisation of O(P^3/3) and O(P) per lag count replace a solve per lag count.
//
// Conditioning and scale. With a constant in the regression, every other column (level, trend,
// lagged differences) and the dependent difference are shifted by one of their own values (or
// the sample's mid-point for the trend); the fit, its residuals and the level's coefficient are
// unchanged, and the normal matrix no longer carries the series' offset. A column is
// collinear with the columns before it when its Cholesky pivot is at most
// ADF_COLLINEARITY_TOLERANCE of its own squared norm (1 - R^2 of that column on the previous
// ones), a test that is the same for the series multiplied by any constant. The residual sum is
// floored relative to the dependent variable's own sum of squares. So fast_adf(c * y) gives the
// statistic of fast_adf(y) up to rounding, the same lag and the same p-value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "detail/finite_value.h"
#include "unitroot.h"
#include "unitroot/detail/power_of_two_scaling.h"

namespace cpp_core {

using detail::is_finite_value;

double adf_p_value(double adf_stat, Deterministic regression) {
    // No statistic, no p-value.
    if (std::isnan(adf_stat)) return adf_stat;
    // Asymptotic 1 %, 5 % and 10 % critical values of the Dickey-Fuller t-statistic
    // (MacKinnon 1994); the constant-only row has a coarse extra step at -1.62.
    if (regression == Deterministic::Constant) {
        if (adf_stat < -3.43) return 0.01;
        if (adf_stat < -2.86) return 0.05;
        if (adf_stat < -2.57) return 0.10;
        if (adf_stat < -1.62) return 0.45;
        return 0.99;
    }
    if (regression == Deterministic::ConstantTrend) {
        if (adf_stat < -3.96) return 0.01;
        if (adf_stat < -3.41) return 0.05;
        if (adf_stat < -3.12) return 0.10;
        return 0.99;
    }
    if (adf_stat < -2.56) return 0.01;
    if (adf_stat < -1.94) return 0.05;
    if (adf_stat < -1.62) return 0.10;
    return 0.99;
}

namespace {

// Rough count of multiply-adds between two polls of the stop token (a few milliseconds).
constexpr double WORK_BETWEEN_POLLS = 4e6;
constexpr double LN_2 = 0.6931471805599453;

// fast_adf on the series as it is.
AdfResult fast_adf_as_given(const StridedSeries& y, int max_lag, Deterministic regression,
                            const StopToken& stop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const AdfResult short_result{nan, nan, nan, -1.0, false};
    const AdfResult not_run{nan, nan, nan, -1.0, true};
    const std::ptrdiff_t n = y.size;
    const std::ptrdiff_t K = max_lag;
    // An empty series has no differences at all, whatever max_lag says.
    if (n < K + 2 || n == 0) return short_result;
    const std::ptrdiff_t nobs = (n - 1) - K;
    if (nobs <= ADF_MIN_OBSERVATIONS - 1) return short_result;
    if (K < 0) return not_run;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (t % detail::SCALING_VALUES_PER_POLL == 0 && t > 0 && stop.stop_requested()) return not_run;
        if (!is_finite_value(y[t])) return not_run;
    }
    if (stop.stop_requested()) return not_run;

    std::vector<double> d(static_cast<std::size_t>(n - 1));
    for (std::ptrdiff_t t = 0; t + 1 < n; ++t) d[t] = y[t + 1] - y[t];

    const bool has_const = regression != Deterministic::None;
    const bool has_trend = regression == Deterministic::ConstantTrend;
    // Regressors: [1] [t+1] y[t] d[t-1] … d[t-k]; idx is the position of the lagged level.
    const std::ptrdiff_t idx = (has_const ? 1 : 0) + (has_trend ? 1 : 0);
    // Lag counts with as many regressors as observations leave no residual degree of freedom:
    // they are never fitted, so their columns are never built.
    const std::ptrdiff_t K_fit = std::min<std::ptrdiff_t>(K, nobs - idx - 2);
    const std::ptrdiff_t P = idx + 1 + K_fit;

    // Shifts (zero without a constant, where they would change the model).
    double level_shift = 0.0, diff_shift = 0.0, trend_shift = 0.0;
    if (has_const) {
        level_shift = y[K];
        diff_shift = d[K];
        trend_shift = 0.5 * static_cast<double>(K + n);  // mean of t + 1 over t = K … n-2
    }

    // Cross products of the regressors (upper triangle), with the dependent d[t] - diff_shift.
    std::vector<double> G(static_cast<std::size_t>(P * P), 0.0);
    std::vector<double> h(static_cast<std::size_t>(P), 0.0);
    double q = 0.0;
    constexpr std::ptrdiff_t BLOCK = 4;
    std::vector<double> xs(static_cast<std::size_t>(BLOCK * P));
    auto fill_row = [&](std::ptrdiff_t t, double* x) {
        std::ptrdiff_t pos = 0;
        if (has_const) x[pos++] = 1.0;
        if (has_trend) x[pos++] = static_cast<double>(t + 1) - trend_shift;
        x[pos++] = y[t] - level_shift;
        for (std::ptrdiff_t j = 1; j <= K_fit; ++j) x[pos++] = d[t - j] - diff_shift;
    };
    const double row_work = 0.5 * static_cast<double>(P) * static_cast<double>(P + 3);
    const std::ptrdiff_t rows_between_polls =
        std::max<std::ptrdiff_t>(BLOCK, static_cast<std::ptrdiff_t>(WORK_BETWEEN_POLLS / row_work));
    std::ptrdiff_t next_poll = K + rows_between_polls;
    std::ptrdiff_t t = K;
    // Four rows' products added to an entry in one expression, oldest first: a quarter of the
    // loads and stores of G.
    for (; t + (BLOCK - 1) <= n - 2; t += BLOCK) {
        if (t >= next_poll) {
            if (stop.stop_requested()) return not_run;
            next_poll = t + rows_between_polls;
        }
        double* x0 = xs.data();
        double* x1 = x0 + P;
        double* x2 = x1 + P;
        double* x3 = x2 + P;
        fill_row(t, x0);
        fill_row(t + 1, x1);
        fill_row(t + 2, x2);
        fill_row(t + 3, x3);
        const double d0 = d[t] - diff_shift, d1 = d[t + 1] - diff_shift,
                     d2 = d[t + 2] - diff_shift, d3 = d[t + 3] - diff_shift;
        for (std::ptrdiff_t r = 0; r < P; ++r) {
            const double r0 = x0[r], r1 = x1[r], r2 = x2[r], r3 = x3[r];
            double* Gr = G.data() + r * P;
            for (std::ptrdiff_t c = r; c < P; ++c)
                Gr[c] = (((Gr[c] + x0[c] * r0) + x1[c] * r1) + x2[c] * r2) + x3[c] * r3;
            h[r] = (((h[r] + d0 * r0) + d1 * r1) + d2 * r2) + d3 * r3;
        }
        q = (((q + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3;
    }
    for (; t <= n - 2; ++t) {
        double* x = xs.data();
        fill_row(t, x);
        const double dt = d[t] - diff_shift;
        for (std::ptrdiff_t r = 0; r < P; ++r) {
            const double xr = x[r];
            double* Gr = G.data() + r * P;
            for (std::ptrdiff_t c = r; c < P; ++c) Gr[c] += x[c] * xr;
            h[r] += dt * xr;
        }
        q += dt * dt;
    }
    // No variation left in the differences (a constant series, or a line with a constant):
    // every lag count fits exactly and the t-statistic is 0/0.
    if (!(q > 0.0) || !std::isfinite(q)) return not_run;

    // Cholesky factor, its lower triangle stored transposed in the upper triangle of G: L[i][k]
    // (k <= i) is kept in G[k * P + i]. The factorisation stops at the first collinear column:
    // lag counts whose block contains it are not solvable, smaller ones are.
    std::ptrdiff_t solvable = 0;  // largest p whose leading block is positive definite
    for (std::ptrdiff_t j = 0; j < P; ++j) {
        if (P > 64 && stop.stop_requested()) return not_run;
        const double norm2 = G[j * P + j];
        double pivot = norm2;
        for (std::ptrdiff_t k = 0; k < j; ++k) pivot -= G[k * P + j] * G[k * P + j];
        if (!(pivot > ADF_COLLINEARITY_TOLERANCE * norm2) || !std::isfinite(pivot)) break;
        const double ljj = std::sqrt(pivot);
        G[j * P + j] = ljj;
        for (std::ptrdiff_t i = j + 1; i < P; ++i) {
            double s = G[j * P + i];
            for (std::ptrdiff_t k = 0; k < j; ++k) s -= G[k * P + j] * G[k * P + i];
            G[j * P + i] = s / ljj;
        }
        solvable = j + 1;
    }
    // The level must be in every fitted block.
    if (solvable <= idx) return not_run;

    // w = L^-1 h and v = L^-1 e_idx over the solvable block (v is zero above idx).
    std::vector<double> w(static_cast<std::size_t>(solvable)), v(static_cast<std::size_t>(solvable), 0.0);
    for (std::ptrdiff_t i = 0; i < solvable; ++i) {
        double sw = h[i], sv = i == idx ? 1.0 : 0.0;
        for (std::ptrdiff_t k = 0; k < i; ++k) {
            sw -= G[k * P + i] * w[k];
            sv -= G[k * P + i] * v[k];
        }
        w[i] = sw / G[i * P + i];
        v[i] = sv / G[i * P + i];
    }

    // Lag counts in increasing order: running sums over the first p_k entries. The selection
    // keeps the rule of the search from max_lag down: the largest solvable count first, a
    // smaller one only on a strictly lower AIC (so a tie goes to the larger count).
    const double nobs_d = static_cast<double>(nobs);
    const double ssr_floor = ADF_SSR_RELATIVE_FLOOR * q;
    double explained = 0.0, gamma = 0.0, z = 0.0;
    for (std::ptrdiff_t i = 0; i < idx; ++i) explained += w[i] * w[i];
    struct Fit {
        double aic, stat;
        std::ptrdiff_t lag;
    };
    std::vector<Fit> fits;
    fits.reserve(static_cast<std::size_t>(solvable - idx));
    for (std::ptrdiff_t p = idx + 1; p <= solvable; ++p) {
        const std::ptrdiff_t i = p - 1;
        explained += w[i] * w[i];
        gamma += v[i] * w[i];
        z += v[i] * v[i];
        const double ssr = std::max(q - explained, ssr_floor);
        const double aic = static_cast<double>(2 * p) + nobs_d * std::log(ssr / nobs_d);
        const double var = ssr / static_cast<double>(nobs - p) * z;
        fits.push_back({aic, gamma / std::sqrt(var), p - idx - 1});
    }
    const Fit* best = &fits.back();
    for (auto it = fits.rbegin(); it != fits.rend(); ++it)
        if (it->aic < best->aic) best = &*it;
    if (!std::isfinite(best->stat) || !std::isfinite(best->aic)) return not_run;
    return {best->stat, best->aic, adf_p_value(best->stat, regression),
            static_cast<double>(best->lag), true};
}

}  // namespace

// Data too small or too large for their squares are tested as an exact copy y * 2^-e (see
// power_of_two_scaling.h). The statistic, the lag and the p-value do not depend on the scale;
// every residual sum is multiplied by 2^-2e, so every AIC falls by nobs * 2e ln 2, which is
// added back to the best one.
AdfResult fast_adf(const StridedSeries& y, int max_lag, Deterministic regression,
                   const StopToken& stop) {
    detail::require_working_memory(y.size);
    const int e = detail::rescaling_exponent(y, stop);
    if (e == 0) return fast_adf_as_given(y, max_lag, regression, stop);
    const detail::RowBuffer copy = detail::scaled_copy(y, e, stop);
    if (!copy) return fast_adf_as_given(StridedSeries(), max_lag, regression, stop);  // stopped
    AdfResult r = fast_adf_as_given(StridedSeries(copy.get(), y.size), max_lag, regression, stop);
    if (r.has_best_aic) {
        const double nobs = static_cast<double>((y.size - 1) - max_lag);
        r.best_aic += nobs * (2.0 * e * LN_2);
    }
    return r;
}

}  // namespace cpp_core

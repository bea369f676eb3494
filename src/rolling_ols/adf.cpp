// Augmented Dickey-Fuller test (Said & Dickey 1984): every lag count fitted on one common
// sample, the count with the smallest AIC reported, step p-values from the asymptotic critical
// values of MacKinnon (1994).
//
// Every sum is accumulated from 0.0 in increasing row order and every expression is evaluated
// in the order written, so the results are reproducible to the bit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "rolling_ols.h"
#include "rolling_ols/detail/linear_algebra.h"

namespace cpp_core {

using detail::eliminate_and_solve;

double adf_p_value(double adf_stat, Deterministic regression) {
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

AdfResult fast_adf(const StridedSeries& y, int max_lag, Deterministic regression) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const AdfResult short_result{nan, nan, nan, -1.0, false};
    const std::ptrdiff_t n = y.size;
    const std::ptrdiff_t K = max_lag;
    // An empty series has no differences at all, whatever max_lag says.
    if (n < K + 2 || n == 0) return short_result;
    const std::ptrdiff_t nobs = (n - 1) - K;
    if (nobs <= 4) return short_result;
    const AdfResult no_regression{0.0, 1e9, 0.99, -1.0, true};
    if (K < 0) return no_regression;

    std::vector<double> d(static_cast<std::size_t>(n - 1));
    for (std::ptrdiff_t t = 0; t + 1 < n; ++t) d[t] = y[t + 1] - y[t];

    const bool has_const = regression != Deterministic::None;
    const bool has_trend = regression == Deterministic::ConstantTrend;
    // Regressors: [1] [t+1] y[t] d[t-1] … d[t-K]; idx is the position of the lagged level.
    const std::ptrdiff_t idx = (has_const ? 1 : 0) + (has_trend ? 1 : 0);
    const std::ptrdiff_t P = idx + 1 + K;

    // Every lag count uses the same rows t = K … n-2 and the same regressor order, so the
    // cross products of lag count k are the leading (idx+1+k)-block of those of K: each entry
    // is the same sum over the same rows in the same order. Build them once (upper triangle;
    // G[r][c] and G[c][r] are the same sum of the same products) and solve the leading blocks.
    std::vector<double> G(static_cast<std::size_t>(P * P), 0.0);
    std::vector<double> h(static_cast<std::size_t>(P), 0.0);
    double q = 0.0;
    // Regressor rows of up to four consecutive sample rows. Adding four rows' products to an
    // entry in one expression, oldest first, is the same chain of additions as four separate
    // passes, with a quarter of the loads and stores of G.
    constexpr std::ptrdiff_t BLOCK = 4;
    std::vector<double> xs(static_cast<std::size_t>(BLOCK * P));
    auto fill_row = [&](std::ptrdiff_t t, double* x) {
        std::ptrdiff_t pos = 0;
        if (has_const) x[pos++] = 1.0;
        if (has_trend) x[pos++] = static_cast<double>(t + 1);
        x[pos++] = y[t];
        for (std::ptrdiff_t j = 1; j <= K; ++j) x[pos++] = d[t - j];
    };
    std::ptrdiff_t t = K;
    for (; t + (BLOCK - 1) <= n - 2; t += BLOCK) {
        double* x0 = xs.data();
        double* x1 = x0 + P;
        double* x2 = x1 + P;
        double* x3 = x2 + P;
        fill_row(t, x0);
        fill_row(t + 1, x1);
        fill_row(t + 2, x2);
        fill_row(t + 3, x3);
        const double d0 = d[t], d1 = d[t + 1], d2 = d[t + 2], d3 = d[t + 3];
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
        const double dt = d[t];
        for (std::ptrdiff_t r = 0; r < P; ++r) {
            const double xr = x[r];
            double* Gr = G.data() + r * P;
            for (std::ptrdiff_t c = r; c < P; ++c) Gr[c] += x[c] * xr;
            h[r] += dt * xr;
        }
        q += dt * dt;
    }
    for (std::ptrdiff_t r = 0; r < P; ++r)
        for (std::ptrdiff_t c = 0; c < r; ++c) G[r * P + c] = G[c * P + r];

    // Work copies of the leading block, rows addressed through swappable pointers.
    std::vector<double> work(static_cast<std::size_t>(P * P));
    std::vector<double*> rows(static_cast<std::size_t>(P));
    std::vector<double> beta(static_cast<std::size_t>(P));
    std::vector<double> z(static_cast<std::size_t>(P));

    const double nobs_d = static_cast<double>(nobs);
    double best_aic = 1e9;
    std::ptrdiff_t used_lag = -1;
    double adf_stat = 0.0;
    for (std::ptrdiff_t k = K; k >= 0; --k) {
        const std::ptrdiff_t p = idx + 1 + k;
        for (std::ptrdiff_t r = 0; r < p; ++r) {
            rows[r] = work.data() + r * p;
            std::copy(G.data() + r * P, G.data() + r * P + p, rows[r]);
            beta[r] = h[r];
            z[r] = r == idx ? 1.0 : 0.0;
        }
        // G beta = h and G z = e_idx share one elimination: the pivots depend on G alone.
        if (!eliminate_and_solve(rows, p, beta.data(), z.data())) continue;
        double s = 0.0;
        for (std::ptrdiff_t i = 0; i < p; ++i) s = s + h[i] * beta[i];
        double ssr = q - s;
        if (ssr <= 1e-9) ssr = 1e-9;
        const double aic = static_cast<double>(2 * p) + nobs_d * std::log(ssr / nobs_d);
        // The first solvable count is always taken; later ones only on a strictly lower AIC.
        if (!(best_aic > aic || used_lag == -1)) continue;
        const double gamma = beta[idx];
        const double var = ssr / static_cast<double>(nobs - p) * z[idx];
        adf_stat = var > 1e-12 ? gamma / std::sqrt(var) : 0.0;
        used_lag = k;
        best_aic = aic;
    }
    return {adf_stat, best_aic, adf_p_value(adf_stat, regression), static_cast<double>(used_lag),
            true};
}
}  // namespace cpp_core

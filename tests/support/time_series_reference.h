// Plain reference evaluations of the time-series routines of rolling_ols.h, shared by the
// native tests and the fuzz targets. Each one rebuilds its result from the definition, one
// window or one lag count at a time, with every sum accumulated from 0.0 in increasing row
// order and every expression in the order of the fast paths' formulas, so that it must agree
// with rolling_ols, fast_adf and fast_kpss to the bit (NaN and infinities included):
//
//  * rolling_ols_window: the normal equations of one trailing window, summed from scratch
//    (rolling_ols accumulates several windows in one pass).
//  * adf: one regression per lag count, its cross products and both solves built anew
//    (fast_adf builds the cross products once and solves both right-hand sides together).
//  * kpss: detrending, partial sums and the Bartlett long-run variance one lag at a time
//    (fast_kpss sums eight lags side by side).
//  * adf_p_value / kpss_p_value: a walk through tables of critical values, an independent
//    reading of the step functions that the library writes as comparison chains.
//
// The solvers invert_3x3_sym and solve_linear_system are the library's own: they are tested
// on their own, and the references check what is built around them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "rolling_ols.h"

namespace reference {

// The finiteness test of every data row: NaN and both infinities fail it.
inline bool usable(double v) { return std::fabs(v) <= 1.7976931348623157e308; }

// ---- step p-values ----

// One row of critical values: p[i] for the first critical[i] the statistic passes, otherwise
// `otherwise` (also for NaN, which passes none).
struct StepTable {
    cpp_core::Deterministic regression;
    std::vector<double> critical;  // in the order they are tried
    std::vector<double> p;
    double otherwise;
};

// ADF: asymptotic 1 %, 5 % and 10 % critical values of the Dickey-Fuller t-statistic
// (MacKinnon 1994), passed when the statistic is strictly below; the constant-only row has a
// coarse extra step at -1.62.
inline const std::vector<StepTable>& adf_tables() {
    static const std::vector<StepTable> tables{
        {cpp_core::Deterministic::Constant, {-3.43, -2.86, -2.57, -1.62}, {0.01, 0.05, 0.10, 0.45}, 0.99},
        {cpp_core::Deterministic::ConstantTrend, {-3.96, -3.41, -3.12}, {0.01, 0.05, 0.10}, 0.99},
        {cpp_core::Deterministic::None, {-2.56, -1.94, -1.62}, {0.01, 0.05, 0.10}, 0.99}};
    return tables;
}

// KPSS: upper-tail 1 %, 5 % and 10 % critical values (Kwiatkowski et al. 1992, Table 1),
// passed when the statistic strictly exceeds them; no table without a deterministic term.
inline const std::vector<StepTable>& kpss_tables() {
    static const std::vector<StepTable> tables{
        {cpp_core::Deterministic::Constant, {0.739, 0.463, 0.347}, {0.01, 0.05, 0.10}, 0.20},
        {cpp_core::Deterministic::ConstantTrend, {0.216, 0.146, 0.119}, {0.01, 0.05, 0.10}, 0.20},
        {cpp_core::Deterministic::None, {}, {}, 0.10}};
    return tables;
}

inline const StepTable& table_for(const std::vector<StepTable>& tables,
                                  cpp_core::Deterministic regression) {
    for (const StepTable& t : tables)
        if (regression == t.regression) return t;
    return tables.back();
}

inline double adf_p_value(double stat, cpp_core::Deterministic regression) {
    const StepTable& t = table_for(adf_tables(), regression);
    for (std::size_t i = 0; i < t.critical.size(); ++i)
        if (stat < t.critical[i]) return t.p[i];
    return t.otherwise;
}

inline double kpss_p_value(double stat, cpp_core::Deterministic regression) {
    const StepTable& t = table_for(kpss_tables(), regression);
    for (std::size_t i = 0; i < t.critical.size(); ++i)
        if (stat > t.critical[i]) return t.p[i];
    return t.otherwise;
}

// ---- rolling regression, one window at a time ----

struct OlsWindow {
    double alpha, b1, b2, yhat, r2;
};

// Row i of rolling_ols: least squares of y on [1, x1, x2] over rows [i - window + 1, i] that
// are usable in all three series, the ridge penalty on the diagonal when positive. All NaN
// when the window does not fit (window < 1 or i < window - 1), has fewer than max(min_obs, 3)
// usable rows or a singular normal matrix; yhat and r2 NaN as well when row i itself is not
// usable. Series is anything indexed by row (std::vector<double>, cpp_core::StridedSeries).
template <class Series>
OlsWindow rolling_ols_window(const Series& y, const Series& x1, const Series& x2, long long i,
                             long long window, long long min_obs, double ridge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    OlsWindow out{nan, nan, nan, nan, nan};
    if (window < 1 || i < window - 1) return out;
    double c = 0, s1 = 0, s2 = 0, s11 = 0, s12 = 0, s22 = 0, sy = 0, s1y = 0, s2y = 0, syy = 0;
    long long k = 0;
    for (long long j = i - window + 1; j <= i; ++j) {
        const double a = y[j], u = x1[j], v = x2[j];
        if (!(usable(a) && usable(u) && usable(v))) continue;
        c += 1.0;
        s1 += u;
        s2 += v;
        s11 += u * u;
        s12 += u * v;
        s22 += v * v;
        sy += a;
        s1y += u * a;
        s2y += v * a;
        syy += a * a;
        k += 1;
    }
    if (k < std::max(min_obs, 3LL)) return out;
    double M[3][3] = {{c, s1, s2}, {s1, s11, s12}, {s2, s12, s22}};
    if (ridge > 0) {
        M[0][0] += ridge;
        M[1][1] += ridge;
        M[2][2] += ridge;
    }
    double N[3][3];
    if (!cpp_core::invert_3x3_sym(M, N)) return out;
    out.alpha = (N[0][0] * sy + N[0][1] * s1y) + N[0][2] * s2y;
    out.b1 = (N[1][0] * sy + N[1][1] * s1y) + N[1][2] * s2y;
    out.b2 = (N[2][0] * sy + N[2][1] * s1y) + N[2][2] * s2y;
    if (!(usable(y[i]) && usable(x1[i]) && usable(x2[i]))) return out;
    out.yhat = (x1[i] * out.b1 + out.alpha) + x2[i] * out.b2;
    const double kd = static_cast<double>(k);
    const double mean = sy / kd;
    const double sst = syy - mean * (kd * mean);
    out.r2 = sst > 1e-9 ? 1 - (syy - ((out.alpha * sy + out.b1 * s1y) + out.b2 * s2y)) / sst : 1.0;
    return out;
}

// ---- augmented Dickey-Fuller test, every lag count from scratch ----

// fast_adf(y, max_lag, regression, "AIC"): on the common sample t = max_lag … n-2, the
// regression of d[t] = y[t+1] - y[t] on [1] [t+1] y[t] d[t-1] … d[t-k] for k = max_lag down
// to 0, the first solvable k taken and later ones on a strictly lower AIC; the t-statistic of
// the y[t] coefficient.
inline cpp_core::AdfResult adf(const std::vector<double>& y, long long max_lag,
                               cpp_core::Deterministic regression) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const long long n = static_cast<long long>(y.size());
    const long long K = max_lag;
    // An empty series has no differences at all, whatever max_lag says.
    if (n < K + 2 || n == 0 || (n - 1) - K <= 4)
        return {nan, nan, nan, -1.0, false};
    if (K < 0) return {0.0, 1e9, 0.99, -1.0, true};
    const long long nobs = (n - 1) - K;
    std::vector<double> d(static_cast<std::size_t>(n - 1));
    for (long long t = 0; t < n - 1; ++t) d[t] = y[t + 1] - y[t];
    const bool cst = regression != cpp_core::Deterministic::None;
    const bool trend = regression == cpp_core::Deterministic::ConstantTrend;
    const long long idx = trend ? 2 : cst ? 1 : 0;
    double best_aic = 1e9, adf_stat = 0.0;
    long long used_lag = -1;
    for (long long k = K; k >= 0; --k) {
        const long long p = k + idx + 1;
        std::vector<std::vector<double>> G(p, std::vector<double>(p, 0.0));
        std::vector<double> h(p, 0.0), x;
        double q = 0.0;
        for (long long t = K; t <= n - 2; ++t) {
            x.assign(p, 0.0);
            long long pos = 0;
            if (cst) x[pos++] = 1.0;
            if (trend) x[pos++] = static_cast<double>(t + 1);
            x[pos++] = y[t];
            for (long long j = 1; j <= k; ++j) x[pos++] = d[t - j];
            for (long long r = 0; r < p; ++r) {
                for (long long c = 0; c < p; ++c) G[r][c] += x[c] * x[r];
                h[r] += d[t] * x[r];
            }
            q += d[t] * d[t];
        }
        auto A = G;
        auto beta = h;
        if (!cpp_core::solve_linear_system(A, beta)) continue;
        double s = 0.0;
        for (long long i = 0; i < p; ++i) s += h[i] * beta[i];
        double ssr = q - s;
        if (ssr <= 1e-9) ssr = 1e-9;
        const double aic = 2.0 * p + nobs * std::log(ssr / nobs);
        if (best_aic > aic || used_lag == -1) {
            auto A2 = G;
            std::vector<double> z(p, 0.0);
            z[idx] = 1.0;
            cpp_core::solve_linear_system(A2, z);
            const double var = ssr / static_cast<double>(nobs - p) * z[idx];
            adf_stat = var > 1e-12 ? beta[idx] / std::sqrt(var) : 0.0;
            used_lag = k;
            best_aic = aic;
        }
    }
    return {adf_stat, best_aic, reference::adf_p_value(adf_stat, regression), static_cast<double>(used_lag),
            true};
}

// ---- KPSS test by its definition ----

// The Bartlett lag count: Schwert's rule ceil(12 (n/100)^(1/4)) or the explicit count.
inline int kpss_lag_count(cpp_core::KpssLags nlags, double N) {
    if (nlags.rule == cpp_core::KpssLags::Rule::Explicit) return nlags.count;
    return static_cast<int>(std::ceil(12.0 * std::pow(N / 100.0, 0.25)));
}

// fast_kpss(y, regression, nlags): residuals from the mean ("c"), from the least-squares line
// on t = 1 … n ("ct") or y itself, eta = sum of squared partial sums / n^2 over the Bartlett
// long-run variance.
inline cpp_core::KpssResult kpss(const std::vector<double>& y, cpp_core::Deterministic regression,
                                  cpp_core::KpssLags nlags) {
    const long long n = static_cast<long long>(y.size());
    const double N = static_cast<double>(n);
    std::vector<double> e(y);
    if (regression == cpp_core::Deterministic::Constant) {
        double sum = 0.0;
        for (double v : y) sum += v;
        const double m = sum / N;
        for (long long i = 0; i < n; ++i) e[i] = y[i] - m;
    } else if (regression == cpp_core::Deterministic::ConstantTrend) {
        double St = 0.0, Sy = 0.0, Sty = 0.0, Stt = 0.0;
        for (long long i = 0; i < n; ++i) {
            const double t = static_cast<double>(i + 1);
            St += t;
            Sy += y[i];
            Sty += y[i] * t;
            Stt += t * t;
        }
        double den = Stt * N - St * St;
        if (std::fabs(den) < 1e-9) den = 1e-9;
        const double slope = (Sty * N - St * Sy) / den;
        const double intercept = (Sy - St * slope) / N;
        for (long long i = 0; i < n; ++i) e[i] = y[i] - (static_cast<double>(i + 1) * slope + intercept);
    }
    double S = 0.0, num = 0.0, e2 = 0.0;
    for (long long i = 0; i < n; ++i) {
        S += e[i];
        num += S * S;
    }
    for (long long i = 0; i < n; ++i) e2 += e[i] * e[i];
    const double eta = num / static_cast<double>(n * n);
    const int L = kpss_lag_count(nlags, N);
    double lambda = e2 / N;
    for (long long s = 1; s <= L && s < n; ++s) {  // lags s >= n have no terms and add +0.0
        double a = 0.0;
        for (long long j = 0; j <= n - 1 - s; ++j) a += e[s + j] * e[j];
        lambda = lambda + (a / N) * ((1 - static_cast<double>(s) / (static_cast<double>(L) + 1)) * 2);
    }
    const double stat = eta / lambda;
    return {stat, static_cast<double>(L), reference::kpss_p_value(stat, regression)};
}

}  // namespace reference

// Reference evaluations of the time-series routines of rolling_ols.h in extended precision
// (long double, 64-bit significand on x86-64), shared by the native tests and the fuzz
// targets. Each is built from the definition, one window or one lag count at a time, and
// shares no code with the library's fast paths:
//
//  * rolling_ols_window: least squares of one trailing window from its centred sums (two
//    passes: means, then deviations), or the penalised normal equations;
//  * adf: every lag count fitted on the common sample by Householder QR of the regressor
//    matrix, its residual sum taken from the residuals themselves, the AIC minimum;
//  * kpss: detrending, partial sums and the Bartlett long-run variance from autocovariances;
//  * adf_p_value / kpss_p_value: a walk through tables of critical values, an independent
//    reading of the step functions that the library writes as comparison chains.
//
// The library agrees with these to a tolerance that depends on the conditioning of the
// problem (reported alongside), not to the bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "rolling_ols.h"

namespace reference {

using Real = long double;

// The finiteness test of every data row: NaN and both infinities fail it.
inline bool usable(double v) { return std::fabs(v) <= 1.7976931348623157e308; }

// ---- step p-values ----

// One row of critical values: p[i] for the first critical[i] the statistic passes, otherwise
// `otherwise`; a NaN statistic has no p-value.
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
    if (std::isnan(stat)) return stat;
    const StepTable& t = table_for(adf_tables(), regression);
    for (std::size_t i = 0; i < t.critical.size(); ++i)
        if (stat < t.critical[i]) return t.p[i];
    return t.otherwise;
}

inline double kpss_p_value(double stat, cpp_core::Deterministic regression) {
    if (std::isnan(stat)) return stat;
    const StepTable& t = table_for(kpss_tables(), regression);
    for (std::size_t i = 0; i < t.critical.size(); ++i)
        if (stat > t.critical[i]) return t.p[i];
    return t.otherwise;
}

// ---- rolling regression, one window at a time ----

struct OlsWindow {
    double alpha, b1, b2, yhat, r2;
    long long rows;        // usable rows in the window
    bool fits;             // enough rows (and the window exists)
    bool singular;         // without a penalty: x1 or x2 constant, or exactly collinear
    double collinearity;   // 1 - rho^2 of x1 and x2 over the window (0 when singular)
    double spread;         // smallest of sum (x - mean)^2 / sum x^2 over x1, x2 (0 if constant)
    double scale_b1, scale_b2, scale_alpha;  // natural scales of the coefficients' errors
};

// Row i of rolling_ols: least squares of y on [1, x1, x2] over rows [i - window + 1, i] that
// are usable in all three series, the ridge penalty on the three diagonal entries when
// positive. The coefficient scales: |x_j - mean| / |y - mean| for the slopes (an error times
// it is relative to y's spread, or to y's level when y is constant) and
// |ybar| + |b1 x1bar| + |b2 x2bar| + sd(y) for the intercept.
template <class Series>
OlsWindow rolling_ols_window(const Series& y, const Series& x1, const Series& x2, long long i,
                             long long window, long long min_obs, double ridge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    OlsWindow out{nan, nan, nan, nan, nan, 0, false, false, 0.0, 0.0, nan, nan, nan};
    if (window < 1 || i < window - 1) return out;
    std::vector<Real> Y, U, V;
    for (long long j = i - window + 1; j <= i; ++j) {
        if (!(usable(y[j]) && usable(x1[j]) && usable(x2[j]))) continue;
        Y.push_back(y[j]);
        U.push_back(x1[j]);
        V.push_back(x2[j]);
    }
    const long long k = static_cast<long long>(Y.size());
    out.rows = k;
    if (k < std::max(min_obs, 3LL)) return out;
    out.fits = true;
    // Means about the first row (differences of doubles are exact in long double), so that a
    // level far above the window's variation costs the deviations no digits.
    Real dy = 0, du = 0, dv = 0;  // means about the first row
    for (long long j = 0; j < k; ++j) dy += Y[j] - Y[0], du += U[j] - U[0], dv += V[j] - V[0];
    dy /= k, du /= k, dv /= k;
    const Real my = Y[0] + dy, mu = U[0] + du, mv = V[0] + dv;
    Real suu = 0, svv = 0, suv = 0, suy = 0, svy = 0, syy = 0;
    for (long long j = 0; j < k; ++j) {
        const Real u = (U[j] - U[0]) - du, v = (V[j] - V[0]) - dv, w = (Y[j] - Y[0]) - dy;
        suu += u * u, svv += v * v, suv += u * v, suy += u * w, svy += v * w, syy += w * w;
    }
    const Real det = suu * svv - suv * suv;
    Real ruu = 0, rvv = 0;
    for (long long j = 0; j < k; ++j) ruu += U[j] * U[j], rvv += V[j] * V[j];
    out.spread = static_cast<double>(std::min(ruu > 0 ? suu / ruu : 0, rvv > 0 ? svv / rvv : 0));
    out.singular = suu == 0 || svv == 0 || det <= 0;
    out.collinearity = out.singular ? 0.0 : static_cast<double>(det / (suu * svv));
    Real a, b1, b2, r2;
    if (ridge > 0) {
        // (X'X + lambda I) beta = X'y, by Gaussian elimination with partial pivoting.
        Real M[3][4] = {{k + Real(ridge), k * mu, k * mv, k * my},
                        {k * mu, suu + k * mu * mu + ridge, suv + k * mu * mv, suy + k * mu * my},
                        {k * mv, suv + k * mu * mv, svv + k * mv * mv + ridge, svy + k * mv * my}};
        for (int c = 0; c < 3; ++c) {
            int p = c;
            for (int r = c + 1; r < 3; ++r)
                if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
            for (int j = 0; j < 4; ++j) std::swap(M[c][j], M[p][j]);
            for (int r = c + 1; r < 3; ++r) {
                const Real f = M[r][c] / M[c][c];
                for (int j = c; j < 4; ++j) M[r][j] -= f * M[c][j];
            }
        }
        Real x[3];
        for (int r = 2; r >= 0; --r) {
            Real s = M[r][3];
            for (int j = r + 1; j < 3; ++j) s -= M[r][j] * x[j];
            x[r] = s / M[r][r];
        }
        a = x[0], b1 = x[1], b2 = x[2];
        Real ssr = 0;
        for (long long j = 0; j < k; ++j) {
            const Real e = Y[j] - (a + b1 * U[j] + b2 * V[j]);
            ssr += e * e;
        }
        r2 = syy == 0 ? 1 : 1 - ssr / syy;
    } else {
        if (out.singular) return out;
        b1 = (svv * suy - suv * svy) / det;
        b2 = (suu * svy - suv * suy) / det;
        a = my - b1 * mu - b2 * mv;
        r2 = syy == 0 ? 1 : (b1 * suy + b2 * svy) / syy;
    }
    out.alpha = static_cast<double>(a);
    out.b1 = static_cast<double>(b1);
    out.b2 = static_cast<double>(b2);
    out.r2 = static_cast<double>(r2);
    // A constant y has no spread: its coefficient errors are then measured against its level.
    const Real sy = syy > 0 ? std::sqrt(syy) : my != 0 ? std::fabs(my) : 1;
    out.scale_b1 = static_cast<double>(std::sqrt(suu) / sy);
    out.scale_b2 = static_cast<double>(std::sqrt(svv) / sy);
    out.scale_alpha = static_cast<double>(std::fabs(my) + std::fabs(b1 * mu) +
                                          std::fabs(b2 * mv) + std::sqrt(syy / k));
    if (usable(x1[i]) && usable(x2[i]))
        out.yhat = static_cast<double>(a + b1 * Real(x1[i]) + b2 * Real(x2[i]));
    return out;
}

// ---- augmented Dickey-Fuller test, every lag count by QR ----

struct AdfFit {
    bool solvable;
    double aic, stat;
};

// One lag count k on the rows t = max_lag … n-2: d[t] on [1] [t+1] y[t] d[t-1] … d[t-k], by
// Householder QR. Not solvable when a column keeps at most `collinear` of its squared norm
// after the previous columns are projected out (its R diagonal, squared, over its norm).
inline AdfFit adf_fit(const std::vector<double>& y, long long max_lag, long long k,
                      cpp_core::Deterministic regression, double collinear) {
    const long long n = static_cast<long long>(y.size());
    const bool cst = regression != cpp_core::Deterministic::None;
    const bool trend = regression == cpp_core::Deterministic::ConstantTrend;
    const long long idx = trend ? 2 : cst ? 1 : 0;
    const long long p = idx + 1 + k, m = n - 1 - max_lag;
    std::vector<std::vector<Real>> X(p, std::vector<Real>(m));  // column-major
    std::vector<Real> b(m);
    for (long long r = 0; r < m; ++r) {
        const long long t = max_lag + r;
        long long c = 0;
        if (cst) X[c++][r] = 1;
        if (trend) X[c++][r] = t + 1;
        X[c++][r] = y[t];
        for (long long j = 1; j <= k; ++j) X[c++][r] = Real(y[t - j + 1]) - Real(y[t - j]);
        b[r] = Real(y[t + 1]) - Real(y[t]);
    }
    std::vector<Real> norms(p), diag(p);
    for (long long c = 0; c < p; ++c) {
        Real s = 0;
        for (Real v : X[c]) s += v * v;
        norms[c] = s;
    }
    for (long long c = 0; c < p; ++c) {
        Real s = 0;
        for (long long r = c; r < m; ++r) s += X[c][r] * X[c][r];
        if (!(s > collinear * norms[c])) return {false, 0, 0};
        const Real alpha = X[c][c] > 0 ? -std::sqrt(s) : std::sqrt(s);
        std::vector<Real> v(X[c].begin() + c, X[c].end());
        v[0] -= alpha;
        Real vv = 0;
        for (Real e : v) vv += e * e;
        auto reflect = [&](std::vector<Real>& col) {
            Real dot = 0;
            for (long long r = c; r < m; ++r) dot += v[r - c] * col[r];
            const Real f = 2 * dot / vv;
            for (long long r = c; r < m; ++r) col[r] -= f * v[r - c];
        };
        for (long long j = c; j < p; ++j) reflect(X[j]);
        reflect(b);
        diag[c] = X[c][c];
    }
    // R beta = Q'b (first p entries); the rest of Q'b is the residual vector.
    std::vector<Real> beta(p);
    for (long long r = p - 1; r >= 0; --r) {
        Real s = b[r];
        for (long long j = r + 1; j < p; ++j) s -= X[j][r] * beta[j];
        beta[r] = s / diag[r];
    }
    Real ssr = 0;
    for (long long r = p; r < m; ++r) ssr += b[r] * b[r];
    // (R'R)^-1 at (idx, idx): |R^-T e_idx|^2.
    std::vector<Real> z(p, 0);
    for (long long r = idx; r < p; ++r) {
        Real s = r == idx ? 1 : 0;
        for (long long j = idx; j < r; ++j) s -= X[r][j] * z[j];
        z[r] = s / diag[r];
    }
    Real zz = 0;
    for (Real e : z) zz += e * e;
    const Real aic = 2.0L * p + m * std::log(ssr / m);
    const Real stat = beta[idx] / std::sqrt(ssr / (m - p) * zz);
    return {true, static_cast<double>(aic), static_cast<double>(stat)};
}

// fast_adf(y, max_lag, regression): the lag count with the smallest AIC among the solvable
// ones with fewer regressors than observations (ties to the larger count); NaN results where
// the test is not run (max_lag < 0, a non-finite value, nothing solvable).
inline cpp_core::AdfResult adf(const std::vector<double>& y, long long max_lag,
                               cpp_core::Deterministic regression) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const long long n = static_cast<long long>(y.size());
    const long long K = max_lag;
    if (n < K + 2 || n == 0 || (n - 1) - K < cpp_core::ADF_MIN_OBSERVATIONS)
        return {nan, nan, nan, -1.0, false};
    const cpp_core::AdfResult not_run{nan, nan, nan, -1.0, true};
    if (K < 0) return not_run;
    for (double v : y)
        if (!usable(v)) return not_run;
    const long long idx = regression == cpp_core::Deterministic::ConstantTrend ? 2
                          : regression == cpp_core::Deterministic::Constant    ? 1
                                                                                : 0;
    const long long m = n - 1 - K;
    // Differences without variation (all equal with a constant term, all zero without one):
    // every regression fits them exactly and the t-statistic is 0/0.
    bool varies = false;
    for (long long t = K; t + 1 < n && !varies; ++t) {
        const double d = y[t + 1] - y[t];
        varies = idx > 0 ? d != y[K + 1] - y[K] : d != 0;
    }
    if (!varies) return not_run;
    AdfFit best{false, 0, 0};
    long long best_k = -1;
    for (long long k = 0; k <= K && idx + 1 + k < m; ++k) {
        const AdfFit f = adf_fit(y, K, k, regression, cpp_core::ADF_COLLINEARITY_TOLERANCE);
        if (!f.solvable) break;
        if (best_k < 0 || f.aic <= best.aic) best = f, best_k = k;
    }
    if (best_k < 0) return not_run;
    return {best.stat, best.aic, reference::adf_p_value(best.stat, regression), static_cast<double>(best_k),
            true};
}

// ---- KPSS test by its definition ----

inline int kpss_lag_count(cpp_core::KpssLags nlags, double N) {
    if (nlags.rule == cpp_core::KpssLags::Rule::Explicit) return nlags.count;
    return static_cast<int>(std::ceil(12.0 * std::pow(N / 100.0, 0.25)));
}

// Residuals from the mean ("c"), from the least-squares line on t = 1 … n ("ct") or y itself;
// eta = sum of squared partial sums / n^2 over the Bartlett-weighted long-run variance.
inline cpp_core::KpssResult kpss(const std::vector<double>& y, cpp_core::Deterministic regression,
                                 cpp_core::KpssLags nlags) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const long long n = static_cast<long long>(y.size());
    const int L = kpss_lag_count(nlags, static_cast<double>(n));
    if (n == 0) return {nan, static_cast<double>(L), nan};
    for (double v : y)
        if (!usable(v)) return {nan, static_cast<double>(L), nan};
    std::vector<Real> e(y.begin(), y.end());
    if (regression != cpp_core::Deterministic::None) {
        // The statistic does not move with a constant added to y. Taken about y[0] first, the
        // differences keep every digit of a variation at the last bits of y (a series of 1 and
        // 1 + 2 ulp), which a mean of the raw values in extended precision would not.
        const Real first = e[0];
        for (Real& v : e) v -= first;
        Real mean = 0;
        for (Real v : e) mean += v;
        mean /= n;
        for (Real& v : e) v -= mean;
        if (regression == cpp_core::Deterministic::ConstantTrend) {
            const Real tm = (n + 1) / 2.0L;
            Real stt = 0, sty = 0;
            for (long long i = 0; i < n; ++i) stt += (i + 1 - tm) * (i + 1 - tm), sty += (i + 1 - tm) * e[i];
            const Real slope = stt > 0 ? sty / stt : 0;
            for (long long i = 0; i < n; ++i) e[i] -= slope * (i + 1 - tm);
        }
    }
    Real S = 0, num = 0, e2 = 0;
    for (long long i = 0; i < n; ++i) S += e[i], num += S * S, e2 += e[i] * e[i];
    Real lambda = e2;
    for (long long s = 1; s <= L && s < n; ++s) {
        Real a = 0;
        for (long long j = 0; j + s < n; ++j) a += e[j + s] * e[j];
        lambda += 2 * a * (1 - Real(s) / (Real(L) + 1));
    }
    const double stat = static_cast<double>((num / (Real(n) * n)) / (lambda / n));
    return {stat, static_cast<double>(L), reference::kpss_p_value(stat, regression)};
}

}  // namespace reference

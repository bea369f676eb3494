// The fast paths of rolling_ols (several windows accumulated in one pass) and fast_adf (one
// cross-product matrix for all lag counts, one elimination for both right-hand sides) against
// straightforward constructions that rebuild every window and every lag count from scratch.
// Both must agree to the bit, NaN and infinity included. Also the p-value tables at their
// thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rolling_ols.h"

namespace {

using cpp_core::StridedSeries;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

bool finite_value(double v) { return std::fabs(v) <= 1.7976931348623157e308; }

// ---- rolling regression, one window at a time ----

struct Columns {
    std::vector<double> alpha, b1, b2, yhat, r2;
    explicit Columns(std::size_t n) : alpha(n), b1(n), b2(n), yhat(n), r2(n) {}
    cpp_core::RollingOlsColumns view() {
        return {alpha.data(), b1.data(), b2.data(), yhat.data(), r2.data()};
    }
};

void reference_rolling_ols(const StridedSeries& y, const StridedSeries& x1,
                           const StridedSeries& x2, long long window, long long min_obs,
                           double ridge, Columns& out) {
    const long long n = y.size;
    for (auto* col : {&out.alpha, &out.b1, &out.b2, &out.yhat, &out.r2})
        std::fill(col->begin(), col->end(), NaN);
    for (long long i = std::max(window - 1, 0LL); i < n; ++i) {
        double c = 0, s1 = 0, s2 = 0, s11 = 0, s12 = 0, s22 = 0, sy = 0, s1y = 0, s2y = 0, syy = 0;
        long long k = 0;
        for (long long j = i - window + 1; j <= i; ++j) {
            const double a = y[j], u = x1[j], v = x2[j];
            if (!(finite_value(a) && finite_value(u) && finite_value(v))) continue;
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
        if (k < std::max(min_obs, 3LL)) continue;
        double M[3][3] = {{c, s1, s2}, {s1, s11, s12}, {s2, s12, s22}};
        if (ridge > 0) {
            M[0][0] += ridge;
            M[1][1] += ridge;
            M[2][2] += ridge;
        }
        double N[3][3];
        if (!cpp_core::invert_3x3_sym(M, N)) continue;
        const double al = (N[0][0] * sy + N[0][1] * s1y) + N[0][2] * s2y;
        const double b1 = (N[1][0] * sy + N[1][1] * s1y) + N[1][2] * s2y;
        const double b2 = (N[2][0] * sy + N[2][1] * s1y) + N[2][2] * s2y;
        out.alpha[i] = al;
        out.b1[i] = b1;
        out.b2[i] = b2;
        if (!(finite_value(y[i]) && finite_value(x1[i]) && finite_value(x2[i]))) continue;
        out.yhat[i] = (x1[i] * b1 + al) + x2[i] * b2;
        const double mean = sy / k;
        const double sst = syy - mean * (k * mean);
        out.r2[i] = sst > 1e-9 ? 1 - (syy - ((al * sy + b1 * s1y) + b2 * s2y)) / sst : 1.0;
    }
}

TEST(RollingOlsFastPath, MatchesPerWindowSumsBitForBit) {
    std::mt19937_64 rng(20240611);
    std::normal_distribution<double> g;
    const long long n_max = 211;
    // Interleaved buffers: every series is read with a stride of two doubles.
    std::vector<double> buf_y(2 * n_max), buf_1(2 * n_max), buf_2(2 * n_max);
    double level = 1e6;
    for (long long j = 0; j < n_max; ++j) {
        level += g(rng);
        buf_1[2 * j] = level;                         // drifting regressor with a large offset
        buf_2[2 * j] = g(rng) + (j % 17 == 0 ? 50 : 0);
        buf_y[2 * j] = 3.0 + 0.7 * level - 1.3 * buf_2[2 * j] + g(rng);
        buf_y[2 * j + 1] = buf_1[2 * j + 1] = buf_2[2 * j + 1] = -1.0;  // never read
    }
    // Non-finite rows in every series, some adjacent, one at the very end.
    buf_y[2 * 5] = NaN;
    buf_1[2 * 6] = Inf;
    buf_2[2 * 7] = -Inf;
    buf_y[2 * 40] = NaN;
    buf_1[2 * 41] = NaN;
    buf_2[2 * (n_max - 1)] = NaN;
    // A stretch where x1 repeats the intercept and x2 copies x1 (exactly singular windows).
    for (long long j = 100; j < 120; ++j) buf_1[2 * j] = buf_2[2 * j] = 1.0;
    // A stretch of constant y (SST below 1e-9).
    for (long long j = 150; j < 165; ++j) buf_y[2 * j] = 4.25;

    const long long lengths[] = {0, 1, 3, 8, 57, n_max};
    const int windows[] = {-2147483647 - 1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 16, 30, 200, 211,
                           212, 2147483647};
    const int min_obs_values[] = {-5, 3, 4, 12};
    const double ridges[] = {0.0, 0.75, -1.0, NaN};
    int compared = 0;
    for (long long n : lengths) {
        const StridedSeries y(buf_y.data(), n, 16), x1(buf_1.data(), n, 16),
            x2(buf_2.data(), n, 16);
        for (int w : windows)
            for (int m : min_obs_values)
                for (double ridge : ridges) {
                    Columns fast(n), ref(n);
                    cpp_core::rolling_ols(y, x1, x2, w, m, ridge, fast.view());
                    reference_rolling_ols(y, x1, x2, w, m, ridge, ref);
                    for (long long i = 0; i < n; ++i) {
                        ASSERT_EQ(bits(fast.alpha[i]), bits(ref.alpha[i])) << n << ' ' << w << ' ' << m << ' ' << ridge << ' ' << i;
                        ASSERT_EQ(bits(fast.b1[i]), bits(ref.b1[i])) << n << ' ' << w << ' ' << i;
                        ASSERT_EQ(bits(fast.b2[i]), bits(ref.b2[i])) << n << ' ' << w << ' ' << i;
                        ASSERT_EQ(bits(fast.yhat[i]), bits(ref.yhat[i])) << n << ' ' << w << ' ' << i;
                        ASSERT_EQ(bits(fast.r2[i]), bits(ref.r2[i])) << n << ' ' << w << ' ' << i;
                        compared += finite_value(ref.alpha[i]);
                    }
                }
    }
    EXPECT_GT(compared, 10000);  // the sweep exercised estimated windows, not only NaN ones
}

TEST(RollingOlsFastPath, LengthMismatchThrows) {
    std::vector<double> a(10, 1.0), b(9, 1.0);
    Columns out(10);
    EXPECT_THROW(cpp_core::rolling_ols(StridedSeries(a.data(), 10), StridedSeries(a.data(), 10),
                                       StridedSeries(b.data(), 9), 3, 3, 0.0, out.view()),
                 std::runtime_error);
}

// ---- ADF, every lag count built and solved from scratch ----

cpp_core::ScalarResultMap reference_fast_adf(const std::vector<double>& y, int max_lag,
                                             const std::string& regression) {
    const long long n = static_cast<long long>(y.size());
    const long long K = max_lag;
    if (n < K + 2 || n == 0) return {{"adf_stat", NaN}, {"p_value", NaN}, {"used_lag", -1.0}};
    std::vector<double> d(n - 1);
    for (long long t = 0; t < n - 1; ++t) d[t] = y[t + 1] - y[t];
    const long long nobs = (n - 1) - K;
    if (nobs <= 4) return {{"adf_stat", NaN}, {"p_value", NaN}, {"used_lag", -1.0}};
    if (K < 0) return {{"adf_stat", 0.0}, {"p_value", 0.99}, {"used_lag", -1.0}, {"best_aic", 1e9}};
    const bool cst = regression == "c" || regression == "ct";
    const bool trend = regression == "ct";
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
    return {{"adf_stat", adf_stat},
            {"p_value", cpp_core::adf_p_value(adf_stat, regression)},
            {"used_lag", static_cast<double>(used_lag)},
            {"best_aic", best_aic}};
}

TEST(FastAdfSharedCrossProducts, MatchesPerLagConstructionBitForBit) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> g;
    std::vector<std::vector<double>> series;
    for (int len : {6, 7, 12, 40, 150, 400}) {
        std::vector<double> walk(len), ar(len), trend(len);
        double w = 100.0, a = 0.0;
        for (int t = 0; t < len; ++t) {
            w += g(rng);
            a = 0.4 * a + g(rng);
            walk[t] = w;
            ar[t] = a;
            trend[t] = 0.05 * t + a;
        }
        series.insert(series.end(), {walk, ar, trend});
    }
    std::vector<double> with_nan = series[10];
    with_nan[0] = NaN;
    std::vector<double> with_inf = series[16];  // 400 points
    with_inf[200] = Inf;
    std::vector<double> constant(60, 1.0), line(60), empty, single{3.0};
    for (int t = 0; t < 60; ++t) line[t] = 2.0 * t;
    series.insert(series.end(), {with_nan, with_inf, constant, line, empty, single});

    const int max_lags[] = {-2147483647 - 1, -3, -1, 0, 1, 2, 3, 5, 8, 13, 2147483647};
    for (std::size_t si = 0; si < series.size(); ++si) {
        const auto& y = series[si];
        for (const std::string reg : {"c", "ct", "n", "C"})
            for (int K : max_lags) {
                const auto fast = cpp_core::fast_adf(
                    StridedSeries(y.data(), static_cast<std::ptrdiff_t>(y.size())), K, reg, "AIC");
                const auto ref = reference_fast_adf(y, K, reg);
                ASSERT_EQ(fast.size(), ref.size()) << si << ' ' << reg << ' ' << K;
                for (const auto& [key, value] : ref) {
                    ASSERT_EQ(fast.count(key), 1u) << key;
                    EXPECT_EQ(bits(fast.at(key)), bits(value))
                        << "series " << si << " reg " << reg << " max_lag " << K << ' ' << key
                        << ": " << fast.at(key) << " vs " << value;
                }
            }
    }
}

// ---- step p-values at the thresholds ----

TEST(PValueTables, ThresholdsAreStrict) {
    const double down = -Inf, up = Inf;
    struct Row {
        const char* regression;
        std::vector<double> thresholds, p;
        double otherwise;
    };
    // ADF: the first critical value the statistic is strictly below.
    for (const Row& row : {Row{"c", {-3.43, -2.86, -2.57, -1.62}, {0.01, 0.05, 0.10, 0.45}, 0.99},
                           Row{"ct", {-3.96, -3.41, -3.12}, {0.01, 0.05, 0.10}, 0.99},
                           Row{"n", {-2.56, -1.94, -1.62}, {0.01, 0.05, 0.10}, 0.99},
                           Row{"CT", {-2.56, -1.94, -1.62}, {0.01, 0.05, 0.10}, 0.99}}) {
        for (std::size_t i = 0; i < row.thresholds.size(); ++i) {
            const double at = row.thresholds[i];
            const double next = i + 1 < row.p.size() ? row.p[i + 1] : row.otherwise;
            EXPECT_EQ(cpp_core::adf_p_value(std::nextafter(at, down), row.regression), row.p[i]);
            EXPECT_EQ(cpp_core::adf_p_value(at, row.regression), next) << row.regression << at;
        }
        EXPECT_EQ(cpp_core::adf_p_value(NaN, row.regression), 0.99);
    }
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, "c"), 0.45);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, "ct"), 0.99);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, ""), 0.05);

    // KPSS: the first critical value the statistic strictly exceeds.
    for (const Row& row : {Row{"c", {0.739, 0.463, 0.347}, {0.01, 0.05, 0.10}, 0.20},
                           Row{"ct", {0.216, 0.146, 0.119}, {0.01, 0.05, 0.10}, 0.20}}) {
        for (std::size_t i = 0; i < row.thresholds.size(); ++i) {
            const double at = row.thresholds[i];
            const double next = i + 1 < row.p.size() ? row.p[i + 1] : row.otherwise;
            EXPECT_EQ(cpp_core::kpss_p_value(std::nextafter(at, up), row.regression), row.p[i]);
            EXPECT_EQ(cpp_core::kpss_p_value(at, row.regression), next) << row.regression << at;
        }
        EXPECT_EQ(cpp_core::kpss_p_value(NaN, row.regression), 0.20);
    }
    for (double stat : {0.74, 0.5, 0.0, 10.0, NaN}) {
        EXPECT_EQ(cpp_core::kpss_p_value(stat, "n"), 0.10);
        EXPECT_EQ(cpp_core::kpss_p_value(stat, "C"), 0.10);
    }
}

}  // namespace

// The fast paths of rolling_ols (several windows accumulated in one pass) and fast_adf (one
// cross-product matrix for all lag counts, one elimination for both right-hand sides) against
// straightforward constructions that rebuild every window and every lag count from scratch
// (time_series_reference.h, shared with the fuzz targets). Both must agree to the bit, NaN and
// infinity included. Also the p-value step functions at their thresholds, against the tables
// of critical values.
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
#include "time_series_reference.h"

namespace {

using cpp_core::StridedSeries;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// ---- rolling regression, one window at a time ----

struct Columns {
    std::vector<double> alpha, b1, b2, yhat, r2;
    explicit Columns(std::size_t n) : alpha(n), b1(n), b2(n), yhat(n), r2(n) {}
    cpp_core::RollingOlsColumns view() {
        return {alpha.data(), b1.data(), b2.data(), yhat.data(), r2.data()};
    }
};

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
                    Columns fast(n);
                    cpp_core::rolling_ols(y, x1, x2, w, m, ridge, fast.view());
                    for (long long i = 0; i < n; ++i) {
                        const reference::OlsWindow ref =
                            reference::rolling_ols_window(y, x1, x2, i, w, m, ridge);
                        ASSERT_EQ(bits(fast.alpha[i]), bits(ref.alpha)) << n << ' ' << w << ' ' << m << ' ' << ridge << ' ' << i;
                        ASSERT_EQ(bits(fast.b1[i]), bits(ref.b1)) << n << ' ' << w << ' ' << i;
                        ASSERT_EQ(bits(fast.b2[i]), bits(ref.b2)) << n << ' ' << w << ' ' << i;
                        ASSERT_EQ(bits(fast.yhat[i]), bits(ref.yhat)) << n << ' ' << w << ' ' << i;
                        ASSERT_EQ(bits(fast.r2[i]), bits(ref.r2)) << n << ' ' << w << ' ' << i;
                        compared += reference::usable(ref.alpha);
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
    using cpp_core::Deterministic;
    for (std::size_t si = 0; si < series.size(); ++si) {
        const auto& y = series[si];
        for (Deterministic reg :
             {Deterministic::Constant, Deterministic::ConstantTrend, Deterministic::None})
            for (int K : max_lags) {
                const cpp_core::AdfResult fast = cpp_core::fast_adf(
                    StridedSeries(y.data(), static_cast<std::ptrdiff_t>(y.size())), K, reg);
                const cpp_core::AdfResult ref = reference::adf(y, K, reg);
                const auto where = [&] {
                    return "series " + std::to_string(si) + " reg " +
                           std::to_string(static_cast<int>(reg)) + " max_lag " + std::to_string(K);
                };
                ASSERT_EQ(fast.has_best_aic, ref.has_best_aic) << where();
                EXPECT_EQ(bits(fast.adf_stat), bits(ref.adf_stat)) << where();
                EXPECT_EQ(bits(fast.p_value), bits(ref.p_value)) << where();
                EXPECT_EQ(bits(fast.used_lag), bits(ref.used_lag)) << where();
                if (ref.has_best_aic) {
                    EXPECT_EQ(bits(fast.best_aic), bits(ref.best_aic)) << where();
                }
            }
    }
}

// ---- step p-values at the thresholds ----

// Each row of a table of critical values, read by the library's comparison chain and by the
// reference walk alike: p[i] one ulp past critical[i] (toward is -inf for ADF, whose
// statistic passes below, +inf for KPSS), the next entry exactly at it (strict comparisons),
// `otherwise` for NaN. The catch-all row is read through the strings in `others`.
void check_step_table(const std::vector<reference::StepTable>& tables, double toward,
                      double (*library)(double, cpp_core::Deterministic),
                      double (*walk)(double, cpp_core::Deterministic)) {
    const auto expect = [&](double stat, cpp_core::Deterministic regression, double p) {
        const int r = static_cast<int>(regression);
        EXPECT_EQ(library(stat, regression), p) << "regression " << r << " at " << stat;
        EXPECT_EQ(walk(stat, regression), p) << "regression " << r << " at " << stat;
    };
    for (const reference::StepTable& row : tables) {
        for (std::size_t i = 0; i < row.critical.size(); ++i) {
            const double at = row.critical[i];
            const double next = i + 1 < row.p.size() ? row.p[i + 1] : row.otherwise;
            expect(std::nextafter(at, toward), row.regression, row.p[i]);
            expect(at, row.regression, next);
        }
        expect(NaN, row.regression, row.otherwise);
    }
}

TEST(PValueTables, ThresholdsAreStrict) {
    // ADF: the first critical value the statistic is strictly below.
    using cpp_core::Deterministic;
    check_step_table(reference::adf_tables(), -Inf, cpp_core::adf_p_value,
                     reference::adf_p_value);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, Deterministic::Constant), 0.45);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, Deterministic::ConstantTrend), 0.99);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, Deterministic::None), 0.05);

    // KPSS: the first critical value the statistic strictly exceeds.
    check_step_table(reference::kpss_tables(), Inf, cpp_core::kpss_p_value,
                     reference::kpss_p_value);
    for (double stat : {0.74, 0.5, 0.0, 10.0, NaN})
        EXPECT_EQ(cpp_core::kpss_p_value(stat, Deterministic::None), 0.10);
}

}  // namespace

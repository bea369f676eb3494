// fast_adf and fast_kpss against the extended-precision references of time_series_reference.h
// (per-lag QR, KPSS from autocovariances) over the whole range of max_lag and lag counts; and the
// p-value step functions at their thresholds against the tables of critical values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "time_series_reference.h"
#include "unitroot.h"

namespace {

using cpp_core::Deterministic;
using cpp_core::StridedSeries;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
constexpr Deterministic ALL_TERMS[] = {Deterministic::Constant, Deterministic::ConstantTrend,
                                       Deterministic::None};

// ---- ADF against per-lag QR ----

TEST(FastAdf, MatchesPerLagQrFits) {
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
    std::vector<double> constant(60, 1.0), empty, single{3.0};
    series.insert(series.end(), {with_nan, with_inf, constant, empty, single});

    const int max_lags[] = {-2147483647 - 1, -3, -1, 0, 1, 2, 3, 5, 8, 13, 2147483647};
    int compared = 0;
    for (std::size_t si = 0; si < series.size(); ++si) {
        const auto& y = series[si];
        for (Deterministic reg : ALL_TERMS)
            for (int K : max_lags) {
                const cpp_core::AdfResult fast = cpp_core::fast_adf(
                    StridedSeries(y.data(), static_cast<std::ptrdiff_t>(y.size())), K, reg);
                const cpp_core::AdfResult ref = reference::adf(y, K, reg);
                const std::string where = "series " + std::to_string(si) + " regression " +
                                          std::to_string(static_cast<int>(reg)) + " max_lag " +
                                          std::to_string(K);
                ASSERT_EQ(fast.has_best_aic, ref.has_best_aic) << where;
                ASSERT_EQ(fast.used_lag, ref.used_lag) << where;
                if (std::isnan(ref.adf_stat)) {
                    EXPECT_TRUE(std::isnan(fast.adf_stat) && std::isnan(fast.p_value)) << where;
                    if (ref.has_best_aic) {
                        EXPECT_TRUE(std::isnan(fast.best_aic)) << where;
                    }
                    continue;
                }
                EXPECT_NEAR(fast.adf_stat, ref.adf_stat, 1e-9 * std::fabs(ref.adf_stat)) << where;
                EXPECT_NEAR(fast.best_aic, ref.best_aic, 1e-9 * std::fabs(ref.best_aic)) << where;
                EXPECT_EQ(fast.p_value, cpp_core::adf_p_value(fast.adf_stat, reg)) << where;
                ++compared;
            }
    }
    EXPECT_GT(compared, 150);
}

// ---- KPSS against autocovariances ----

TEST(FastKpss, MatchesAutocovarianceDefinition) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> g;
    std::vector<std::vector<double>> series;
    for (int len : {1, 2, 3, 10, 57, 300}) {
        std::vector<double> walk(len), ar(len);
        double w = 1e3, a = 0.0;
        for (int t = 0; t < len; ++t) {
            w += 10 * g(rng);
            a = 0.7 * a + g(rng);
            walk[t] = w;
            ar[t] = 5.0 + a + 0.01 * t;
        }
        series.insert(series.end(), {walk, ar});
    }
    const int counts[] = {-2147483647 - 1, -1, 0, 1, 2, 7, 56, 57, 299, 300, 1000, 2147483647};
    int compared = 0;
    for (const auto& y : series)
        for (Deterministic reg : ALL_TERMS)
            for (int L : counts) {
                const cpp_core::KpssLags lags{cpp_core::KpssLags::Rule::Explicit, L};
                const auto fast = cpp_core::fast_kpss(
                    StridedSeries(y.data(), static_cast<std::ptrdiff_t>(y.size())), reg, lags);
                const auto ref = reference::kpss(y, reg, lags);
                const std::string where = "n " + std::to_string(y.size()) + " regression " +
                                          std::to_string(static_cast<int>(reg)) + " lags " +
                                          std::to_string(L);
                EXPECT_EQ(fast.lags, ref.lags) << where;
                // No variation left: one point about its mean, two about their line.
                if (y.size() <= (reg == Deterministic::ConstantTrend ? 2u : 1u) &&
                    reg != Deterministic::None) {
                    EXPECT_TRUE(std::isnan(fast.kpss_stat) && std::isnan(fast.p_value)) << where;
                    continue;
                }
                // The definition sums autocovariances of both signs: with lag counts far beyond
                // the series they cancel to a few digits of L * eps, in the reference too.
                const double tol = 1e-11 + 1e-18 * std::fabs(static_cast<double>(L));
                EXPECT_NEAR(fast.kpss_stat, ref.kpss_stat, tol * std::fabs(ref.kpss_stat))
                    << where;
                EXPECT_EQ(fast.p_value, cpp_core::kpss_p_value(fast.kpss_stat, reg)) << where;
                ++compared;
            }
    EXPECT_GT(compared, 300);
}

// ---- step p-values at the thresholds ----

// Each row of a table of critical values, read by the library's comparison chain and by the
// reference walk alike: p[i] one ulp past critical[i] (toward is -inf for ADF, whose
// statistic passes below, +inf for KPSS), the next entry exactly at it (strict comparisons),
// NaN for NaN.
void check_step_table(const std::vector<reference::StepTable>& tables, double toward,
                      double (*library)(double, Deterministic),
                      double (*walk)(double, Deterministic)) {
    const auto expect = [&](double stat, Deterministic regression, double p) {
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
        EXPECT_TRUE(std::isnan(library(NaN, row.regression)));
    }
}

TEST(PValueTables, ThresholdsAreStrict) {
    check_step_table(reference::adf_tables(), -Inf, cpp_core::adf_p_value,
                     reference::adf_p_value);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, Deterministic::Constant), 0.45);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, Deterministic::ConstantTrend), 0.99);
    EXPECT_EQ(cpp_core::adf_p_value(-2.0, Deterministic::None), 0.05);

    check_step_table(reference::kpss_tables(), Inf, cpp_core::kpss_p_value,
                     reference::kpss_p_value);
    for (double stat : {0.74, 0.5, 0.0, 10.0})
        EXPECT_EQ(cpp_core::kpss_p_value(stat, Deterministic::None), 0.10);
}

}  // namespace

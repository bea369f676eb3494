// rolling_ols against the extended-precision reference of time_series_reference.h (per-window
// centred least squares), over strided series with offsets, non-finite rows, singular stretches
// and the whole range of window, min_obs and the ridge penalty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "regression.h"
#include "time_series_reference.h"

namespace {

using cpp_core::StridedSeries;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

struct Columns {
    std::vector<double> alpha, b1, b2, yhat, r2;
    explicit Columns(std::size_t n) : alpha(n), b1(n), b2(n), yhat(n), r2(n) {}
    cpp_core::RollingOlsColumns view() {
        return {alpha.data(), b1.data(), b2.data(), yhat.data(), r2.data()};
    }
};

// Column-scaled error bound for a window of the given conditioning (1 - rho^2 of x1, x2).
double coefficient_tolerance(double collinearity) { return 1e-12 / std::min(collinearity, 1e-3); }

TEST(RollingOls, MatchesExtendedPrecisionWindows) {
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
    // A stretch of constant y.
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
                    const bool penalised = ridge > 0;
                    for (long long i = 0; i < n; ++i) {
                        const auto ref = reference::rolling_ols_window(y, x1, x2, i, w, m, ridge);
                        const std::string where = "n " + std::to_string(n) + " window " +
                                                  std::to_string(w) + " min_obs " +
                                                  std::to_string(m) + " ridge " +
                                                  std::to_string(ridge) + " row " +
                                                  std::to_string(i);
                        if (!ref.fits || (!penalised && ref.singular)) {
                            EXPECT_TRUE(std::isnan(fast.alpha[i]) && std::isnan(fast.b1[i]) &&
                                        std::isnan(fast.b2[i]) && std::isnan(fast.r2[i]) &&
                                        std::isnan(fast.yhat[i]))
                                << where;
                            continue;
                        }
                        if (!penalised && ref.collinearity < 1e-8) continue;  // ill-posed
                        // The penalty acts in the data's own coordinates, here at an offset of
                        // 1e6: that normal matrix has a condition number near 1e12, and both
                        // sides keep about six digits of it.
                        const double tol = penalised ? 1e-6 : coefficient_tolerance(ref.collinearity);
                        ASSERT_TRUE(std::isfinite(fast.alpha[i])) << where;
                        EXPECT_LE(std::fabs(fast.b1[i] - ref.b1) * ref.scale_b1, tol) << where;
                        EXPECT_LE(std::fabs(fast.b2[i] - ref.b2) * ref.scale_b2, tol) << where;
                        EXPECT_LE(std::fabs(fast.alpha[i] - ref.alpha), tol * ref.scale_alpha)
                            << where;
                        EXPECT_NEAR(fast.r2[i], ref.r2, penalised ? tol * std::fabs(ref.r2) : 1e-9)
                            << where;
                        if (!penalised) {
                            EXPECT_GE(fast.r2[i], 0.0) << where;
                            EXPECT_LE(fast.r2[i], 1.0) << where;
                        }
                        // yhat exactly where the regressors of the row are finite.
                        EXPECT_EQ(std::isnan(fast.yhat[i]), std::isnan(ref.yhat)) << where;
                        if (!std::isnan(ref.yhat)) {
                            EXPECT_LE(std::fabs(fast.yhat[i] - ref.yhat),
                                      tol * (ref.scale_alpha + std::fabs(ref.b1 * x1[i]) +
                                             std::fabs(ref.b2 * x2[i])))
                                << where;
                        }
                        ++compared;
                    }
                }
    }
    EXPECT_GT(compared, 10000);  // the sweep exercised estimated windows, not only NaN ones
}

TEST(RollingOls, LengthMismatchThrowsBeforeWriting) {
    std::vector<double> a(10, 1.0), b(9, 1.0);
    Columns out(10);
    std::fill(out.alpha.begin(), out.alpha.end(), 7.0);
    EXPECT_THROW(cpp_core::rolling_ols(StridedSeries(a.data(), 10), StridedSeries(a.data(), 10),
                                       StridedSeries(b.data(), 9), 3, 3, 0.0, out.view()),
                 std::runtime_error);
    EXPECT_EQ(out.alpha[0], 7.0);
}

TEST(RollingOls, StopTokenEndsTheCallEarly) {
    // A token that asks to stop at once: the call returns without reading the whole series.
    const long long n = 1 << 20;
    std::vector<double> a(n, 1.0);
    for (long long i = 0; i < n; ++i) a[i] = std::sin(0.001 * i);
    Columns out(n);
    int polls = 0;
    const cpp_core::StopToken stop{[](void* c) { return ++*static_cast<int*>(c) > 0; }, &polls};
    cpp_core::rolling_ols(StridedSeries(a.data(), n), StridedSeries(a.data(), n),
                          StridedSeries(a.data(), n), 1000, 10, 0.0, out.view(), stop);
    EXPECT_EQ(polls, 1);
}

}  // namespace

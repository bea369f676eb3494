// Time-series regression and stationarity tests: a rolling three-regressor least-squares fit
// and the ADF and KPSS tests.
//
// Typed entry points: series in as strided views, options as enums, results out as structs.
// No strings: the Python binding decodes `regression` and `nlags` once per call.
//
// The series are read through strided views so that any NumPy float64 array (views,
// every-other-element slices, read-only buffers) is used in place without a copy.
#pragma once

#include <cstddef>
#include <cstring>

#include "stop_token.h"

namespace cpp_core {

// A read-only view of n doubles spaced byte_stride bytes apart. Elements are loaded
// with memcpy so that unaligned buffers are read safely.
struct StridedSeries {
    const char* base = nullptr;
    std::ptrdiff_t size = 0;
    std::ptrdiff_t byte_stride = sizeof(double);

    StridedSeries() = default;
    StridedSeries(const double* data, std::ptrdiff_t n)
        : base(reinterpret_cast<const char*>(data)), size(n), byte_stride(sizeof(double)) {}
    StridedSeries(const void* data, std::ptrdiff_t n, std::ptrdiff_t stride_in_bytes)
        : base(static_cast<const char*>(data)), size(n), byte_stride(stride_in_bytes) {}

    double operator[](std::ptrdiff_t i) const {
        double v;
        std::memcpy(&v, base + i * byte_stride, sizeof(double));
        return v;
    }
};

// Deterministic terms of the ADF and KPSS regressions ("c", "ct", anything else in Python).
enum class Deterministic { None, Constant, ConstantTrend };

// Bartlett lag count of the KPSS long-run variance: Schwert's rule ceil(12 (n/100)^(1/4))
// ("auto", "legacy" and unparsable strings in Python) or an explicit count (any int; counts
// <= 0 add no autocovariance term).
struct KpssLags {
    enum class Rule { Schwert, Explicit };
    Rule rule = Rule::Schwert;
    int count = 0;  // used with Rule::Explicit only
};

// ---- rolling regression ----

// Output columns of rolling_ols, each of length y.size, allocated by the caller.
struct RollingOlsColumns {
    double* alpha;
    double* beta_B;
    double* beta_Index;
    double* yhat;
    double* r2;
};

// A window's slopes are collinear when x1 or x2 keeps at most this fraction of its squared
// spread about the shift row once centred (a copy of the intercept), or when 1 - rho^2 of the
// two is at most this; its y is constant when the same holds for y. The same fraction bounds
// the Cholesky pivots of the penalised 3x3 system against their diagonal entries.
constexpr double OLS_COLLINEARITY_TOLERANCE = 1e-10;
// The slopes' 2x2 determinant, formed from sums about the shift row, carries a rounding error of
// up to about 6 eps times the product of the two squared spreads about that row (far larger than
// the centred product when the shift row lies far from the window's values). A determinant not
// above this multiple of that product is rounding noise: the window is collinear.
constexpr double OLS_DETERMINANT_ROUNDING = 16 * 2.220446049250313e-16;

// Least squares of y on [1, x1, x2] over the trailing window of every row.
//  * Row i describes rows i-window+1 … i; rows with a non-finite y, x1 or x2 are left out.
//    alpha, beta_B, beta_Index, r2 are NaN where the window does not fit, has fewer than
//    max(min_obs, 3) usable rows, or (without a penalty) collinear regressors; r2 is set
//    wherever the coefficients are; yhat[i] wherever they are and x1[i], x2[i] are finite.
//  * ridge_lambda > 0 adds it to the three diagonal entries of the normal matrix (intercept
//    included, in the data's units); r2 is then 1 - SSR/SST of the penalised fit and can be
//    negative. Without a penalty r2 is explained / total sum of squares, in [0, 1]; a window
//    with constant y has r2 = 1.
//  * Accuracy: centred sums about a data row, so offsets cost no digits; relative errors of
//    a few ulps times the condition number of the centred problem, at any scale. The row is
//    the first of the window's block, which every window of the block holds; when that row is
//    not usable, the nearest usable one is taken, and windows that do not hold it lose the
//    digits of (distance of that row from their values / their spread)^2.
//  * Scale: the sums are centred, so levels cost no digits, but squares of the data must stay
//    normal doubles, and without a penalty the slopes' determinant is a product of two squared
//    spreads: beyond about 1e+-75 (|x|^4 out of the double range) windows give no estimate
//    (NaN), never a wrong one. With a penalty |x| may range from about 1e-150 to 1e150.
//  * O(n) whatever the window, memory 12 (window + 1) doubles; no drift along the series.
//  * Throws std::runtime_error("Input arrays must have the same length") before reading
//    anything when x1 or x2 is not as long as y, and std::invalid_argument when ridge_lambda
//    is NaN, negative or infinite.
//  * Polls `stop` every few thousand rows; when it answers true the columns are unspecified.
void rolling_ols(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 int window, int min_obs, double ridge_lambda, const RollingOlsColumns& out,
                 const StopToken& stop = {});

// ---- augmented Dickey-Fuller test ----

struct AdfResult {
    double adf_stat;
    double best_aic;  // meaningful only when has_best_aic
    double p_value;
    double used_lag;  // -1 when no regression was chosen
    // False for a series too short for max_lag: the result then has no best_aic at all.
    bool has_best_aic;
};

// Fewer observations than this on the common sample (n - 1 - max_lag) give the short result.
constexpr std::ptrdiff_t ADF_MIN_OBSERVATIONS = 5;
// A regressor whose squared norm left after projecting out the previous ones (its Cholesky
// pivot) is at most this fraction of its own squared norm is collinear with them: 1 - R^2 of
// that column on the others, the same for the series times any constant.
constexpr double ADF_COLLINEARITY_TOLERANCE = 1e-12;
// Residual sums below this fraction of the dependent variable's own sum of squares are
// rounding noise of q - |L^-1 h|^2; they are raised to it before the logarithm of the AIC.
constexpr double ADF_SSR_RELATIVE_FLOOR = 1e-14;

// Augmented Dickey-Fuller test of y with the lag count chosen by AIC from max_lag down to 0,
// every count fitted on the common sample t = max_lag … n-2 (Said & Dickey 1984).
//  * Domain: any series. n - 1 - max_lag < ADF_MIN_OBSERVATIONS (or n = 0): the short result
//    {NaN, -, NaN, -1} without best_aic.
//  * Not run, {NaN, NaN, NaN, -1} with best_aic: max_lag < 0, any non-finite value in y, or no
//    solvable lag count (no variation in the differences, e.g. a constant series).
//  * Lag counts with at least as many regressors as observations are skipped unbuilt.
//  * Scale-free: c * y gives the statistic of y up to rounding, the same lag and p-value, and
//    best_aic moved by nobs ln(c^2), for any c that keeps c * y finite and normal. A series
//    whose largest magnitude lies beyond 2^+-200 is tested as a copy scaled exactly by a power
//    of two (n more doubles); one whose nonzero magnitudes span more than 2^200 as it is.
//  * Cost O(n P^2 + P^3), memory O(n + P^2), P = regressors of the largest fitted lag count.
//  * Polls `stop` every few milliseconds; when it answers true the result is meaningless.
AdfResult fast_adf(const StridedSeries& y, int max_lag, Deterministic regression,
                   const StopToken& stop = {});

// ---- KPSS test ----

struct KpssResult {
    double kpss_stat;
    double lags;
    double p_value;
};

// Residuals whose sum of squares is at most this fraction of that of the series about its
// first value carry no variation beyond rounding (a constant, or an exact line with "ct"): the
// statistic is 0/0 and the test is not run.
constexpr double KPSS_RESIDUAL_RELATIVE_FLOOR = 1e-24;

// KPSS test of y (Kwiatkowski, Phillips, Schmidt & Shin 1992) with the Bartlett long-run
// variance of Newey & West (1987) and `nlags` autocovariance lags.
//  * kpss_stat and p_value NaN for an empty series, any non-finite value, or residuals without
//    variation (KPSS_RESIDUAL_RELATIVE_FLOOR); `lags` is always the lag count used.
//  * Scale-free: c * y gives the statistic of y up to rounding for any c that keeps c * y
//    finite and normal (a series beyond 2^+-200 is tested as a copy scaled exactly by a power
//    of two; one whose nonzero magnitudes span more than 2^200 as it is).
//  * Cost O(n) whatever the lag count, memory O(n); the same bits on every x86-64 CPU.
//  * Polls `stop` between passes; when it answers true the result is meaningless.
KpssResult fast_kpss(const StridedSeries& y, Deterministic regression, KpssLags nlags,
                     const StopToken& stop = {});

// Step p-values read from the tables of critical values used by fast_adf and fast_kpss; NaN
// for a NaN statistic (no test, no p-value).
double adf_p_value(double adf_stat, Deterministic regression);
double kpss_p_value(double kpss_stat, Deterministic regression);

}  // namespace cpp_core

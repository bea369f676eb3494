// Stationarity tests: the augmented Dickey-Fuller test (a unit root as null) and the KPSS test
// (stationarity as null), with their p-values.
//
// Typed entry points: series in as strided views, options as enums, results out as structs.
// No strings: the Python binding decodes `regression` and `nlags` once per call. Internals
// (the exact power-of-two rescaling) are in include/unitroot/detail/; the kernels in
// src/unitroot/.
#pragma once

#include <cstddef>

#include "stop_token.h"
#include "strided_series.h"

namespace cpp_core {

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

// Augmented Dickey-Fuller test with the lag count chosen by an information criterion or a
// t-test of the last lag, in the convention of statsmodels' adfuller and arch's ADF: every lag
// count is compared on the common sample that the largest one allows, then the chosen count is
// fitted again on the longest sample it allows (or, on request, kept on the common sample).
#pragma once

#include <cstddef>

#include "stop_token.h"
#include "strided_series.h"

namespace cpp_core {

// Deterministic terms of the Dickey-Fuller regression, by the highest power of time they hold.
enum class TrendOrder { None = -1, Constant = 0, Linear = 1, Quadratic = 2 };

// How the number of lagged differences is chosen among 0 … max_lag.
enum class LagCriterion {
    Aic,    // smallest Akaike criterion, -2 log L + 2 p (ties: the smaller count)
    Bic,    // smallest Schwarz criterion, -2 log L + p log(nobs) (ties: the smaller count)
    TStat,  // from max_lag down, the first count whose last lag has |t| >= Phi^-1(0.95)
    Fixed,  // max_lag itself
};

// The sample on which the chosen lag count is fitted for the statistic.
enum class AdfSample {
    Longest,  // rows t = lag … n-2: nobs = n - 1 - lag (statsmodels, arch, Stata)
    Common,   // rows t = max_lag … n-2, those of the search: nobs = n - 1 - max_lag
};

struct AdfTestResult {
    double stat;        // t-statistic of the lagged level; NaN when not run
    double criterion;   // the chosen count's AIC or BIC (log L with its constants), |t| of its
                        // last lag for TStat, NaN for Fixed or when not run
    std::ptrdiff_t used_lag;  // lagged differences in the reported fit; -1 when not run
    std::ptrdiff_t nobs;      // rows of the reported fit
};

// Number of deterministic columns of a trend order (0 to 3).
inline std::ptrdiff_t trend_columns(TrendOrder trend) { return static_cast<std::ptrdiff_t>(trend) + 1; }

// Largest max_lag a series of n points carries: n / 2 - (deterministic columns) - 1 (integer
// division), the bound of statsmodels' adfuller; negative when the series is too short.
std::ptrdiff_t adf_largest_lag(std::ptrdiff_t n, TrendOrder trend);

// Schwert's (1989) lag count ceil(12 (n/100)^(1/4)) for a series of n points (also the KPSS
// "legacy" count before its cap at n - 1).
std::ptrdiff_t schwert_lag_count(std::ptrdiff_t n);

// Schwert's rule capped at adf_largest_lag(n, trend) (negative when the series is too short for
// any lag count).
std::ptrdiff_t adf_default_max_lag(std::ptrdiff_t n, TrendOrder trend);

// The test. Regression of d[t] = y[t+1] - y[t] on the deterministic terms in t + 1, y[t] and
// d[t-1] … d[t-lag] (Said & Dickey 1984), each fit by a Householder QR factorisation: one
// factorisation of the largest regression gives every nested lag count of the search (their
// residual sums are tails of Q'd, no cancellation), one more the refit.
//  * Domain: 0 <= max_lag <= adf_largest_lag(n, trend); outside it, any non-finite value in y,
//    or a design whose columns are collinear (a constant series, a series that is an exact
//    trend), the result is {NaN, NaN, -1, nobs of the would-be fit}.
//  * Accuracy: columns other than the constant are taken about one of their values (the
//    trend about the sample's middle) when the regression has a constant, so levels far from
//    zero cost no digits; backward stable otherwise. Agrees with statsmodels' pseudo-inverse
//    fits to about 1e-12 relative on ordinary data.
//  * Scale-free: data beyond 2^+-200 are tested as an exact power-of-two copy; the AIC and BIC
//    are moved back to the data's units.
//  * Cost O(nobs P^2), memory O(nobs P), P = columns of the largest fit. Polls `stop` between
//    columns; when it answers true the result is meaningless.
AdfTestResult adf_test(const StridedSeries& y, int max_lag, TrendOrder trend,
                       LagCriterion criterion, AdfSample sample, const StopToken& stop = {});

// Critical value of |t| for the TStat rule: the 95 % quantile of the standard normal.
constexpr double ADF_TSTAT_STOP = 1.6448536269514722;
// A column whose R-diagonal is at most this fraction of its own norm is collinear with the
// columns before it (1 - R^2 of that column on them below its square): the fits that hold it are
// not solvable.
constexpr double ADF_QR_COLLINEARITY_TOLERANCE = 1e-13;

}  // namespace cpp_core

// Data-dependent Bartlett lag count of the KPSS long-run variance: Hobijn, Franses & Ooms
// (1998), "Generalisations of the KPSS-test for stationarity", section 3 (the automatic
// bandwidth of Newey & West 1994 for the Bartlett kernel), as statsmodels' kpss(nlags="auto").
#pragma once

#include <cstddef>

#include "stop_token.h"
#include "strided_series.h"
#include "unitroot.h"

namespace cpp_core {

// Newey & West's constant of the Bartlett kernel, 1.1447 (gamma = 1.1447 (s1/s0)^(2/3)).
constexpr double BARTLETT_BANDWIDTH_CONSTANT = 1.1447;

// Lag count floor(gamma n^(1/3)), with s0 and s1 the autocovariance sums of the residuals up to
// floor(n^(2/9)) lags, capped at n - 1. Residuals about the mean ("c") or the least-squares line
// in time ("ct"), as for the statistic.
//  * Domain: a finite series of n >= 2 points with some variation about the fit; otherwise -1.
//  * The count is an integer part: series whose gamma n^(1/3) lies within rounding of an
//    integer may differ by one from another implementation; elsewhere it is exact.
//  * Cost O(n), memory O(n). Polls `stop` as it passes over the series; when it asks to stop
//    the answer is -1.
std::ptrdiff_t kpss_automatic_lags(const StridedSeries& y, Deterministic regression,
                                   const StopToken& stop = {});

}  // namespace cpp_core

// Rolling regression: trailing-window least squares of y on [1, x1, x2], optionally with a
// ridge penalty. Typed entry point: series in as strided views, columns out through pointers
// the caller allocated; defined in src/rolling_ols.cpp.
#pragma once

#include <cstddef>

#include "stop_token.h"
#include "strided_series.h"

namespace cpp_core {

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
//    anything when x1 or x2 is not as long as y.
//  * Polls `stop` every few thousand rows; when it answers true the columns are unspecified.
void rolling_ols(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 int window, int min_obs, double ridge_lambda, const RollingOlsColumns& out,
                 const StopToken& stop = {});

}  // namespace cpp_core

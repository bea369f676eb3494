// Rolling (and expanding) least squares of one series on any number of regressors, with an
// optional constant: coefficients, their standard errors and t-values, R^2 and the fitted value
// of each window's last row, in the conventions of statsmodels' RollingOLS.
#pragma once

#include <cstddef>
#include <cstring>

#include "regression.h"
#include "stop_token.h"
#include "strided_series.h"

namespace cpp_core {

// A read-only n x k matrix of doubles at any byte strides (any NumPy layout, no copy).
struct RegressorMatrix {
    const char* base = nullptr;
    std::ptrdiff_t rows = 0, columns = 0;
    std::ptrdiff_t row_stride = 0, column_stride = 0;  // in bytes

    double operator()(std::ptrdiff_t i, std::ptrdiff_t j) const {
        double v;
        std::memcpy(&v, base + i * row_stride + j * column_stride, sizeof(double));
        return v;
    }
};

struct RollingLeastSquaresOptions {
    std::ptrdiff_t window = 0;    // rows per window, >= 1
    std::ptrdiff_t min_nobs = 0;  // least usable rows a window needs (>= coefficients)
    bool expanding = false;       // rows before the first full window use all rows so far
    bool constant = true;         // an intercept is estimated (the first coefficient)
};

// Output arrays, allocated by the caller: params, bse and tvalues n x p (p = k + 1 with a
// constant, the constant first; k without), coefficient j of row i at [i * row_step + j *
// coefficient_step] (row_step 0 stands for p: row-major), rsquared, fitted and nobs of length n.
struct RollingLeastSquaresOutput {
    double* params;
    double* bse;
    double* tvalues;
    double* rsquared;
    double* fitted;
    double* nobs;
    std::ptrdiff_t row_step = 0;
    std::ptrdiff_t coefficient_step = 1;
};

// For every row i, the least-squares fit on the rows i - window + 1 … i (with `expanding`, on
// rows 0 … i while i < window), leaving out rows whose y or regressors are not finite.
//  * A row has a fit when i >= window - 1 (with `expanding`: i >= min_nobs - 1), its window
//    holds at least min_nobs and at least p usable rows, and no regressor is collinear with the
//    others there (a Cholesky pivot at most OLS_COLLINEARITY_TOLERANCE of its diagonal);
//    elsewhere every output is NaN except nobs (the usable rows, always set). A window of
//    exactly p rows is an exact fit: coefficients, R^2 and fitted value, NaN bse and t-values.
//  * bse: the usual (non-robust) standard errors, sqrt(s^2 (X'X)^-1_jj), s^2 = SSR / (nobs - p).
//    rsquared: 1 - SSR / (centred total sum of squares) with a constant, 1 - SSR / y'y without.
//    fitted: the window's prediction of row i itself, wherever it has a fit and finite
//    regressors.
//  * Accuracy: every window's sums are formed about a data row of its block without
//    subtraction (a suffix sum of the previous block plus a prefix sum of its own, each row
//    added twice over the series), so nothing drifts along the series and levels cost no
//    digits with a constant; relative errors of a few ulps times the squared condition number
//    of the centred regressors. Any scale whose squares of the data are normal doubles (about
//    1e-150 to 1e150); beyond, windows give NaN or inaccurate values.
//  * Cost O(n p^2 + n p^3 / 6) whatever the window; memory (min(window, n) + 2) (p + 1)(p + 4)/2
//    doubles.
//  * Polls `stop` every few thousand rows; when it answers true the outputs are unspecified.
void rolling_least_squares(const StridedSeries& y, const RegressorMatrix& X,
                           const RollingLeastSquaresOptions& options,
                           const RollingLeastSquaresOutput& out, const StopToken& stop = {});

}  // namespace cpp_core

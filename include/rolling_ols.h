// Time-series regression and stationarity tests: a rolling three-regressor least-squares fit,
// the ADF and KPSS tests, and the two small dense solvers behind them.
//
// Typed entry points: series in as strided views, options as enums, results out as structs.
// No strings: the Python binding decodes `regression` and `nlags` once per call.
//
// The series are read through strided views so that any NumPy float64 array (views,
// every-other-element slices, read-only buffers) is used in place without a copy.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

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

// ---- small dense solvers ----

// Both report |det| or |pivot| < 1e-12 by returning false.
// invert_3x3_sym leaves `out` untouched on failure; solve_linear_system leaves the solution
// in `b` on success and swaps rows by swapping the row vectors' storage.
bool invert_3x3_sym(const double (&a)[3][3], double (&out)[3][3]);
bool solve_linear_system(std::vector<std::vector<double>>& A, std::vector<double>& b);

// ---- rolling regression ----

// Output columns of rolling_ols, each of length y.size, allocated by the caller.
struct RollingOlsColumns {
    double* alpha;
    double* beta_B;
    double* beta_Index;
    double* yhat;
    double* r2;
};

// Least squares of y on [1, x1, x2] over the trailing window of every row. Fills every column
// (NaN where no estimate exists). Throws std::runtime_error("Input arrays must have the same
// length") before reading anything when x1 or x2 is not as long as y.
void rolling_ols(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 int window, int min_obs, double ridge_lambda, const RollingOlsColumns& out);

// ---- augmented Dickey-Fuller test ----

struct AdfResult {
    double adf_stat;
    double best_aic;  // meaningful only when has_best_aic
    double p_value;
    double used_lag;  // -1 when no regression was chosen
    // False for a series too short for max_lag: the result then has no best_aic at all.
    bool has_best_aic;
};

AdfResult fast_adf(const StridedSeries& y, int max_lag, Deterministic regression);

// ---- KPSS test ----

struct KpssResult {
    double kpss_stat;
    double lags;
    double p_value;
};

KpssResult fast_kpss(const StridedSeries& y, Deterministic regression, KpssLags nlags);

// Step p-values read from the tables of critical values used by fast_adf and fast_kpss.
double adf_p_value(double adf_stat, Deterministic regression);
double kpss_p_value(double kpss_stat, Deterministic regression);

}  // namespace cpp_core

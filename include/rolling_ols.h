// Time-series regression and stationarity tests: two small dense solvers, a rolling
// three-regressor least-squares fit, and the ADF and KPSS tests.
//
// The series are read through strided views so that any NumPy float64 array (views,
// every-other-element slices, read-only buffers) is used in place without a copy.
#pragma once

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

using ScalarResultMap = std::map<std::string, double>;

// Small dense linear algebra. Both report |det| or |pivot| < 1e-12 by returning false.
// invert_3x3_sym leaves `out` untouched on failure; solve_linear_system leaves the solution
// in `b` on success and swaps rows by swapping the row vectors' storage.
bool invert_3x3_sym(const double (&a)[3][3], double (&out)[3][3]);
bool solve_linear_system(std::vector<std::vector<double>>& A, std::vector<double>& b);

// Output columns of rolling_ols, each of length y.size, allocated by the caller.
struct RollingOlsColumns {
    double* alpha;
    double* beta_B;
    double* beta_Index;
    double* yhat;
    double* r2;
};

// Throws std::runtime_error("Input arrays must have the same length") on a length mismatch.
void check_rolling_ols_lengths(const StridedSeries& y, const StridedSeries& x1,
                               const StridedSeries& x2);
// Fills every column (NaN where no estimate exists). Checks lengths first.
void rolling_ols(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 int window, int min_obs, double ridge_lambda, const RollingOlsColumns& out);

ScalarResultMap fast_adf(const StridedSeries& y, int max_lag, const std::string& regression,
                         const std::string& autolag);
ScalarResultMap fast_kpss(const StridedSeries& y, const std::string& regression,
                          const std::string& nlags);

// Step p-values read from the tables of critical values used by fast_adf and fast_kpss.
double adf_p_value(double adf_stat, const std::string& regression);
double kpss_p_value(double kpss_stat, const std::string& regression);

}  // namespace cpp_core

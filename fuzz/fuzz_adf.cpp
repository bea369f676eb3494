// Augmented Dickey-Fuller test over random series with non-finite values, strided storage, any
// regression string and max_lag anywhere in the 32-bit range. Invariants: the short result
// exactly when the common sample has fewer than ADF_MIN_OBSERVATIONS rows; NaN statistic,
// p-value and AIC with used_lag -1 when the test is not run (max_lag < 0, a non-finite value),
// a p-value exactly when there is a statistic, read from the table; a lag count within the
// fitted range; and the same bits for the series times 2 (no absolute floor or threshold).
#include <cmath>
#include <stdexcept>
#include <string>

#include "../src/bindings/time_series_options.h"
#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"
#include "time_series_reference.h"

using namespace cpp_core;
using fuzz::same;

namespace {

bool same_result(const AdfResult& a, const AdfResult& b) {
    return a.has_best_aic == b.has_best_aic && same(a.adf_stat, b.adf_stat) &&
           same(a.p_value, b.p_value) && same(a.used_lag, b.used_lag) &&
           (!a.has_best_aic || same(a.best_aic - b.best_aic, 0.0) ||
            std::fabs(a.best_aic - b.best_aic) <= 1e-9 * std::fabs(a.best_aic) + 1e-9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const long n = in.range(0, 64);
    const int max_lag = in.flag() ? static_cast<int>(in.range(-3, 12)) : in.any_int32();
    const std::string regression_text = fuzz::random_regression(in);
    const Deterministic regression = cpp_core_bindings::decode_regression(regression_text);
    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));

    AdfResult got;
    try {
        got = fast_adf(fuzz::view_of(y), max_lag, regression);
    } catch (const std::length_error& e) {
        // Left open for an empty series with max_lag <= -2 only (no differences to form).
        FUZZ_CHECK(n == 0 && max_lag <= -2, "length_error %s for n=%ld max_lag=%d", e.what(), n,
                   max_lag);
        return 0;
    }
    const long long nobs = static_cast<long long>(n) - 1 - max_lag;
    const bool short_series = n < static_cast<long long>(max_lag) + 2 || n == 0 ||
                              nobs < ADF_MIN_OBSERVATIONS;
    FUZZ_CHECK(got.has_best_aic == !short_series, "short result %d for n=%ld max_lag=%d",
               int(!got.has_best_aic), n, max_lag);
    FUZZ_CHECK(same(got.p_value, adf_p_value(got.adf_stat, regression)),
               "p-value %a for statistic %a", got.p_value, got.adf_stat);
    FUZZ_CHECK(std::isnan(got.p_value) == std::isnan(got.adf_stat), "p-value without test");
    if (std::isnan(got.adf_stat)) {
        FUZZ_CHECK(got.used_lag == -1.0 && (!got.has_best_aic || std::isnan(got.best_aic)),
                   "not run, yet used_lag %a best_aic %a", got.used_lag, got.best_aic);
    } else {
        FUZZ_CHECK(max_lag >= 0 && !ys.non_finite, "a statistic for max_lag %d, non-finite %d",
                   max_lag, int(ys.non_finite));
        FUZZ_CHECK(got.used_lag >= 0 && got.used_lag <= max_lag && std::isfinite(got.best_aic),
                   "used_lag %a best_aic %a", got.used_lag, got.best_aic);
    }
    if (max_lag < 0 || ys.non_finite) FUZZ_CHECK(std::isnan(got.adf_stat), "test run");

    // The series times 2: the same statistic, lag and p-value; the AIC moves by 2 nobs log 2.
    bool moderate = !ys.huge;
    for (double v : ys.values) moderate = moderate && (v == 0 || !(std::fabs(v) < 1e-60));
    if (moderate && got.has_best_aic && !std::isnan(got.adf_stat)) {
        std::vector<double> y2(ys.values);
        for (double& v : y2) v *= 2;
        AdfResult scaled = fast_adf(StridedSeries(y2.data(), n), max_lag, regression);
        scaled.best_aic -= static_cast<double>(nobs) * std::log(4.0);
        FUZZ_CHECK(same_result(got, scaled), "doubling: stat %a -> %a, lag %a -> %a",
                   got.adf_stat, scaled.adf_stat, got.used_lag, scaled.used_lag);
    }
    return 0;
}

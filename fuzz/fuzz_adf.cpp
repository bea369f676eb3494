// Augmented Dickey-Fuller test: the whole result checked bit for bit against a plain
// evaluation of the definition (one regression per lag count on the common sample, AIC
// selection, t-statistic, p-value table; reference::adf), for random series with non-finite
// values, strided storage, any regression string and max_lag anywhere in the 32-bit range.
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

void print_result(const char* what, const AdfResult& r) {
    std::fprintf(stderr, "%s: adf_stat=%a best_aic=%a p_value=%a used_lag=%a has_best_aic=%d\n",
                 what, r.adf_stat, r.best_aic, r.p_value, r.used_lag, int(r.has_best_aic));
}

bool same_result(const AdfResult& a, const AdfResult& b) {
    return a.has_best_aic == b.has_best_aic && same(a.adf_stat, b.adf_stat) &&
           same(a.p_value, b.p_value) && same(a.used_lag, b.used_lag) &&
           (!a.has_best_aic || same(a.best_aic, b.best_aic));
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

    const AdfResult want = reference::adf(ys.values, max_lag, regression);
    if (!same_result(got, want)) {
        print_result("fast_adf", got);
        print_result("reference", want);
        FUZZ_CHECK(false, "n=%ld max_lag=%d regression=\"%s\"", n, max_lag,
                   regression_text.c_str());
    }
    if (!ys.huge && !ys.non_finite && got.has_best_aic)
        FUZZ_CHECK(std::isfinite(got.adf_stat) && std::isfinite(got.best_aic),
                   "non-finite statistic for a finite series (n=%ld max_lag=%d)", n, max_lag);
    return 0;
}

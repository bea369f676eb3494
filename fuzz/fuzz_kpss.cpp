// KPSS test over nlags strings of every kind (the rule, integers at and beyond the 32-bit
// range, white space, signs, junk), random series with non-finite values and strided storage.
// Invariants: `lags` is the decoded count or Schwert's rule; NaN statistic and p-value for an
// empty series or any non-finite value; a p-value exactly when there is a statistic, read from
// the table; a statistic never negative; the definition's value (extended precision, from
// autocovariances) on moderate series; the same bits for the series times 2.
#include <string>

#include "../src/bindings/time_series_options.h"
#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"
#include "time_series_reference.h"

using namespace cpp_core;
using fuzz::same;

namespace {

std::string random_nlags(fuzz::Input& in) {
    static const char* const words[] = {
        "auto", "legacy", "AUTO", "", "12", " 7", "5abc", "-3", "+4", "0", "-0", "2147483647",
        "-2147483648", "2147483648", "-2147483649", "99999999999", "\t\n\v\f\r 9", "0x1f", "1e3",
        "abc", "--1", "+-1", "  -", "00000000000000000000000000042"};
    const uint8_t t = in.byte() % 4;
    if (t < 2) return words[in.byte() % (sizeof words / sizeof words[0])];
    if (t == 2) return std::to_string(in.any_int32()) + in.any_string(2);
    return in.any_string(12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const long n = in.range(0, 300);
    const std::string regression_text = fuzz::random_regression(in);
    const std::string nlags_text = random_nlags(in);
    const Deterministic regression = cpp_core_bindings::decode_regression(regression_text);
    const KpssLags nlags = cpp_core_bindings::decode_nlags(nlags_text);
    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));

    const KpssResult got = fast_kpss(fuzz::view_of(y), regression, nlags);
    const KpssResult want = reference::kpss(ys.values, regression, nlags);
    FUZZ_CHECK(got.lags == want.lags, "lags %a, expected %a (nlags=\"%s\")", got.lags, want.lags,
               nlags_text.c_str());
    FUZZ_CHECK(same(got.p_value, kpss_p_value(got.kpss_stat, regression)),
               "p-value %a for statistic %a", got.p_value, got.kpss_stat);
    FUZZ_CHECK(std::isnan(got.p_value) == std::isnan(got.kpss_stat), "p-value without test");
    if (n == 0 || ys.non_finite) FUZZ_CHECK(std::isnan(got.kpss_stat), "test run");
    FUZZ_CHECK(!(got.kpss_stat < 0), "negative statistic %a", got.kpss_stat);
    // Every finite value 0 or within [1e-60, 1e60]: no square underflows or overflows.
    bool moderate = !ys.huge;
    for (double v : ys.values) moderate = moderate && (v == 0 || !(std::fabs(v) < 1e-60));
    // Against the definition on moderate series with a clear statistic and lag counts within
    // the series (far beyond it the definition's autocovariances cancel in any precision).
    if (moderate && std::isfinite(got.kpss_stat) && std::isfinite(want.kpss_stat) &&
        std::fabs(got.lags) <= n)
        FUZZ_CHECK(std::fabs(got.kpss_stat - want.kpss_stat) <= 1e-6 * std::fabs(want.kpss_stat),
                   "statistic %a, definition gives %a (n=%ld regression=\"%s\" nlags=\"%s\")",
                   got.kpss_stat, want.kpss_stat, n, regression_text.c_str(), nlags_text.c_str());

    if (moderate) {
        std::vector<double> y2(ys.values);
        for (double& v : y2) v *= 2;
        const KpssResult scaled = fast_kpss(StridedSeries(y2.data(), n), regression, nlags);
        FUZZ_CHECK(same(scaled.kpss_stat, got.kpss_stat) && same(scaled.p_value, got.p_value),
                   "doubling: statistic %a -> %a", got.kpss_stat, scaled.kpss_stat);
    }
    return 0;
}

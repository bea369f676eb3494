// KPSS test: the result checked bit for bit against a plain evaluation of the definition
// (detrending, partial sums, Bartlett long-run variance, p-value table; reference::kpss), with
// nlags strings of every kind (the rule, integers at and beyond the 32-bit range, white space,
// signs, junk), random series with non-finite values and strided storage.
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
    const double g[3] = {got.kpss_stat, got.lags, got.p_value};
    const double w[3] = {want.kpss_stat, want.lags, want.p_value};
    for (int k = 0; k < 3; ++k)
        FUZZ_CHECK(same(g[k], w[k]),
                   "field %d = %a, definition gives %a (n=%ld regression=\"%s\" nlags=\"%s\")",
                   k, g[k], w[k], n, regression_text.c_str(), nlags_text.c_str());
    return 0;
}

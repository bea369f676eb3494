// KPSS test: the result checked bit for bit against a plain evaluation of the definition
// (detrending, partial sums, Bartlett long-run variance, p-value table; reference::kpss), with
// nlags strings of every kind (the rule, integers at and beyond the 32-bit range, white space,
// signs, junk), random series with non-finite values and strided storage.
#include <string>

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
    const std::string regression = fuzz::random_regression(in);
    const std::string nlags = random_nlags(in);
    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));

    const ScalarResultMap got = fast_kpss(fuzz::view_of(y), regression, nlags);
    const ScalarResultMap want = reference::kpss(ys.values, regression, nlags);
    FUZZ_CHECK(got.size() == 3 && got.count("kpss_stat") && got.count("lags") && got.count("p_value"),
               "keys");
    for (const auto& kv : want)
        FUZZ_CHECK(same(got.at(kv.first), kv.second),
                   "%s = %a, definition gives %a (n=%ld regression=\"%s\" nlags=\"%s\")",
                   kv.first.c_str(), got.at(kv.first), kv.second, n, regression.c_str(),
                   nlags.c_str());
    return 0;
}

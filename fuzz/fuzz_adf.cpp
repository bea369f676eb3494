// Augmented Dickey-Fuller test: the whole result checked bit for bit against a plain
// evaluation of the definition (one regression per lag count on the common sample, AIC
// selection, t-statistic, p-value table; reference::adf), for random series with non-finite
// values, strided storage, any regression string and max_lag anywhere in the 32-bit range.
#include <cmath>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"
#include "time_series_reference.h"

using namespace cpp_core;
using fuzz::same;

namespace {

bool same_map(const ScalarResultMap& a, const ScalarResultMap& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !same(ia->second, ib->second)) return false;
    return true;
}

void print_map(const char* what, const ScalarResultMap& m) {
    std::fprintf(stderr, "%s:", what);
    for (const auto& kv : m) std::fprintf(stderr, " %s=%a", kv.first.c_str(), kv.second);
    std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const long n = in.range(0, 64);
    const int max_lag = in.flag() ? static_cast<int>(in.range(-3, 12)) : in.any_int32();
    const std::string regression = fuzz::random_regression(in);
    const std::string autolag = in.flag() ? std::string("AIC") : in.any_string(8);
    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));

    ScalarResultMap got;
    try {
        got = fast_adf(fuzz::view_of(y), max_lag, regression, autolag);
    } catch (const std::length_error& e) {
        // Left open for an empty series with max_lag <= -2 only (no differences to form).
        FUZZ_CHECK(n == 0 && max_lag <= -2, "length_error %s for n=%ld max_lag=%d", e.what(), n,
                   max_lag);
        return 0;
    }

    const ScalarResultMap want = reference::adf(ys.values, max_lag, regression);
    if (!same_map(got, want)) {
        print_map("fast_adf", got);
        print_map("reference", want);
        FUZZ_CHECK(false, "n=%ld max_lag=%d regression=\"%s\"", n, max_lag, regression.c_str());
    }
    if (!ys.huge && !ys.non_finite && got.size() == 4)
        FUZZ_CHECK(std::isfinite(got["adf_stat"]) && std::isfinite(got["best_aic"]),
                   "non-finite statistic for a finite series (n=%ld max_lag=%d)", n, max_lag);
    return 0;
}

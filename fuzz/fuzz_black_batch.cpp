// The batch implied Black volatility against the scalar function: a chain of quotes (prices drawn
// raw, as Black prices of a drawn volatility, at and around the intrinsic value and the maximum,
// with special values mixed in) inverted by ImpliedBlackVolatilities on every instruction set
// this processor has must give ImpliedBlackVolatility's numbers bit for bit (NaN as NaN), and
// the lane exponential must stay within its ulp bound.
#include <cmath>
#include <vector>

#include "black/detail/lane_math.h"
#include "black/implied_volatility_batch.h"
#include "fuzz_input.h"
#include "lets_be_rational.h"

using namespace cpp_core;
using fuzz::same;

namespace {

double drawn_price(fuzz::Input& in, double F, double K, double T, double theta) {
    switch (in.range(0, 4)) {
        case 0: return in.any_double();
        case 1: {  // a Black price, the wings included
            const double sigma = in.log_uniform(1e-4, 5.0);
            return Black(F, K, sigma, T, theta);
        }
        case 2: {  // near the intrinsic value F - K (K - F for a put)
            const double d = theta < 0 ? K - F : F - K;
            return d + d * 1e-16 * static_cast<double>(in.range(-8, 8));
        }
        case 3: {  // near the maximum F (K for a put)
            const double top = theta < 0 ? K : F;
            return std::nextafter(top, 0.0) * (1 - 1e-16 * static_cast<double>(in.range(0, 8)));
        }
        default: return in.moderate();
    }
}

void check_exp(double x) {
    const double e = detail::lane_exp(x);
    const double ref = std::exp(x);
    if (std::isnan(x)) {
        FUZZ_CHECK(std::isnan(e), "lane_exp(%a)=%a", x, e);
        return;
    }
    // glibc's exp is within about half an ulp too; both within an ulp of each other, exact
    // limits at the ends of the range.
    const double ulp = std::nextafter(ref, HUGE_VAL) - ref;
    FUZZ_CHECK(e == ref || std::fabs(e - ref) <= ulp, "lane_exp(%a)=%a, exp=%a", x, e, ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    check_exp(in.any_double());
    std::vector<double> price, F, K, T, theta;
    while (!in.empty() && price.size() < 600) {
        const double f = in.flag() ? in.any_double() : in.log_uniform(1e-4, 1e4);
        const double k = in.flag() ? in.any_double() : f * std::exp(in.uniform(-3.0, 3.0));
        const double t = in.flag() ? in.any_double() : in.log_uniform(1e-3, 30.0);
        const double th = in.flag() ? 1.0 : -1.0;
        F.push_back(f);
        K.push_back(k);
        T.push_back(t);
        theta.push_back(th);
        price.push_back(drawn_price(in, f, k, t, th));
    }
    const std::size_t n = price.size();
    std::vector<double> out(n);
    for (SimdPath path : {SimdPath::Sse2, SimdPath::Avx2, SimdPath::Avx512}) {
        if (!set_simd_path(path)) continue;
        ImpliedBlackVolatilities({price.data(), F.data(), K.data(), T.data(), theta.data(), n}, out.data());
        for (std::size_t i = 0; i < n; ++i) {
            const double scalar = ImpliedBlackVolatility(price[i], F[i], K[i], T[i], theta[i]);
            FUZZ_CHECK(same(out[i], scalar),
                       "path %d: batch %a != scalar %a for price=%a F=%a K=%a T=%a theta=%a",
                       static_cast<int>(path), out[i], scalar, price[i], F[i], K[i], T[i], theta[i]);
        }
    }
    return 0;
}

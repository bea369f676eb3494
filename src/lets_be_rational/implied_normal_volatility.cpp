// The Bachelier (normal) model: undiscounted price and implied normal volatility by P. Jäckel's
// closed form ("Implied normal volatility", Wilmott 2017): a rational approximation of the
// inverse of phi~(h) = Phi(h) + phi(h)/h on h < 0, then one third-order Householder step. The
// stages are in lets_be_rational/normal_volatility.h.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "lets_be_rational.h"
#include "lets_be_rational/normal_volatility.h"
#include "lets_be_rational/normalised_black.h"
#include "numeric_constants.h"

namespace cpp_core {

namespace {

// Quotes per group pass of the batch form: the working set (about 60 bytes a quote) stays in
// the first-level cache.
constexpr std::size_t NORMAL_BATCH_BLOCK = 256;

constexpr double NOT_COMPUTED = std::numeric_limits<double>::quiet_NaN();

// One block of at most NORMAL_BATCH_BLOCK quotes. A chain of quotes mixes the branches of the
// inversion at random (the two rational guesses, the three branches of Y'), and a mispredicted
// branch costs about as much as a division: grouping the quotes by branch before each stage
// takes about a third off the time per quote. Every quote goes through the same stages on the
// same numbers as in ImpliedNormalVolatility.
void invert_block(const NormalQuotesView& q, std::size_t first, std::size_t count, double* out) {
    detail::NormalTimeValue tv[NORMAL_BATCH_BLOCK];
    double h[NORMAL_BATCH_BLOCK];
    double ln_mps[NORMAL_BATCH_BLOCK];
    unsigned short by_guess[2][NORMAL_BATCH_BLOCK];
    unsigned short by_yprime[detail::YPRIME_BRANCHES][NORMAL_BATCH_BLOCK];
    std::size_t n_guess[2] = {0, 0};
    std::size_t n_yprime[detail::YPRIME_BRANCHES] = {0, 0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = first + i;
        if (detail::settle_normal_quote(q.price[j], q.F[j], q.K[j], q.T[j], q.theta[j], out[j],
                                        tv[i])) {
            continue;
        }
        const int tail = detail::central_guess_applies(tv[i].phi_star) ? 0 : 1;
        by_guess[tail][n_guess[tail]++] = static_cast<unsigned short>(i);
    }
    for (std::size_t k = 0; k < n_guess[0]; ++k) {
        const std::size_t i = by_guess[0][k];
        h[i] = detail::central_guess(tv[i].phi_star);
        ln_mps[i] = NOT_COMPUTED;
    }
    for (std::size_t k = 0; k < n_guess[1]; ++k) {
        const std::size_t i = by_guess[1][k];
        ln_mps[i] = detail::ln_minus_phi_tilde(tv[i]);
        h[i] = detail::tail_guess(ln_mps[i]);
    }
    for (int g = 0; g < 2; ++g) {
        for (std::size_t k = 0; k < n_guess[g]; ++k) {
            const std::size_t i = by_guess[g][k];
            const int b = detail::yprime_branch(h[i]);
            by_yprime[b][n_yprime[b]++] = static_cast<unsigned short>(i);
        }
    }
    for (int b = 0; b < detail::YPRIME_BRANCHES; ++b) {
        for (std::size_t k = 0; k < n_yprime[b]; ++k) {
            const std::size_t i = by_yprime[b][k];
            out[first + i] = detail::corrected_normal_volatility(h[i], ln_mps[i], tv[i]);
        }
    }
}

}  // namespace

double BachelierPrice(double F, double K, double sigma, double T, double theta) {
    const double s = sigma * std::sqrt(T);
    const double d = theta < 0 ? K - F : F - K;
    const double intrinsic = d < 0 ? 0.0 : d;  // max(d, 0), a NaN difference passes through
    if (s <= 0) return intrinsic;
    const double x = -std::fabs(F - K);
    if (x == 0) return s * INV_SQRT_2PI;
    const double h = x / s;
    // s phi(h) Y'(h) = s (h Phi(h) + phi(h)), the out-of-the-money price.
    return intrinsic + s * (std::exp(-0.5 * h * h) * INV_SQRT_2PI) * detail::Yprime(h);
}

double ImpliedNormalVolatility(double price, double F, double K, double T, double theta) {
    double settled;
    detail::NormalTimeValue tv;
    if (detail::settle_normal_quote(price, F, K, T, theta, settled, tv)) return settled;
    double h;
    double ln_mps = NOT_COMPUTED;
    if (detail::central_guess_applies(tv.phi_star)) {
        h = detail::central_guess(tv.phi_star);
    } else {
        ln_mps = detail::ln_minus_phi_tilde(tv);
        h = detail::tail_guess(ln_mps);
    }
    return detail::corrected_normal_volatility(h, ln_mps, tv);
}

void ImpliedNormalVolatilities(const NormalQuotesView& quotes, double* out) {
    for (std::size_t first = 0; first < quotes.size; first += NORMAL_BATCH_BLOCK) {
        invert_block(quotes, first, std::min(NORMAL_BATCH_BLOCK, quotes.size - first), out);
    }
}

}  // namespace cpp_core

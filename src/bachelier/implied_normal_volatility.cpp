// The Bachelier (normal) model: undiscounted price and implied normal volatility by P. Jäckel's
// closed form ("Implied normal volatility", Wilmott 2017): a rational approximation of the
// inverse of phi~(h) = Phi(h) + phi(h)/h on h < 0, then one third-order Householder step. The
// stages are in bachelier/detail/normal_volatility.h.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "bachelier.h"
#include "bachelier/detail/normal_volatility.h"
#include "black/detail/normalised_black.h"
#include "numeric_constants.h"

namespace cpp_core {

namespace detail {

namespace {

// Quotes per block of the batch form: the working set (about 100 bytes a quote) stays in the
// first-level cache.
constexpr std::size_t NORMAL_BATCH_BLOCK = 256;

constexpr double NOT_COMPUTED = std::numeric_limits<double>::quiet_NaN();

// The quotes of a block that need the inversion, compacted into contiguous arrays (structure of
// arrays): at[k] is the quote's place in the block.
struct ActiveQuotes {
    std::size_t size = 0;
    unsigned short at[NORMAL_BATCH_BLOCK];
    double v[NORMAL_BATCH_BLOCK], x[NORMAL_BATCH_BLOCK], phi_star[NORMAL_BATCH_BLOCK],
        root_T[NORMAL_BATCH_BLOCK];
    double ln_mps[NORMAL_BATCH_BLOCK], h[NORMAL_BATCH_BLOCK], yprime[NORMAL_BATCH_BLOCK],
        ratio[NORMAL_BATCH_BLOCK];
};

// A list of places in ActiveQuotes.
struct Selection {
    std::size_t size = 0;
    unsigned short k[NORMAL_BATCH_BLOCK];
};

// Appends k to the selection if `selected`, without a branch (the slot past the end is written
// either way): a chain mixes the cases at random, and a mispredicted branch costs about as much
// as a division.
inline void select_if(Selection& s, std::size_t k, bool selected) {
    s.k[s.size] = static_cast<unsigned short>(k);
    s.size += selected;
}

// Where the compiler can dispatch at load time on the processor (GCC and clang on x86-64
// ELF), the block stages are also compiled for AVX2, which takes four doubles a vector instead of
// two; the operations and so the results are the same (contraction stays off).
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define CPP_CORE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CPP_CORE_VECTOR_CLONES
#endif

// The loops below marked "vectorised" do the same arithmetic on every element, with selections
// rather than branches, so that the compiler runs them on SIMD registers (the results are the
// same to the bit: each lane rounds as the scalar operation does, and contraction is off).
// exp, log and erfcx stay scalar calls in loops of their own, over the quotes that need them.

// Settles the quotes needing no inversion (writing their result) and collects the others.
CPP_CORE_VECTOR_CLONES void settle_block(const NormalQuotesView& q, std::size_t first,
                                         std::size_t count, double* out, ActiveQuotes& a) {
    double v[NORMAL_BATCH_BLOCK], x[NORMAL_BATCH_BLOCK], root_T[NORMAL_BATCH_BLOCK];
    for (std::size_t i = 0; i < count; ++i) {  // vectorised
        const std::size_t j = first + i;
        time_value(q.price[j], q.F[j], q.K[j], q.theta[j], v[i], x[i]);
        root_T[i] = root_of_time(q.T[j]);
        out[j] = settled_total_volatility(v[i], x[i]) / root_T[i];  // overwritten if inverted
    }
    std::size_t m = 0;
    for (std::size_t i = 0; i < count; ++i) {
        a.at[m] = static_cast<unsigned short>(i);
        a.v[m] = v[i];
        a.x[m] = x[i];
        a.root_T[m] = root_T[i];
        m += needs_inversion(v[i], x[i]);
    }
    a.size = m;
    for (std::size_t k = 0; k < m; ++k) a.phi_star[k] = a.v[k] / a.x[k];  // vectorised
}

// The rational guess of h (Jäckel 2017, eq. (3.1)-(3.3)): the tail guess needs ln(-phi~*), taken
// only for the quotes that use it; then both guesses are formed for every quote and the one
// that applies is kept.
CPP_CORE_VECTOR_CLONES void guess_block(ActiveQuotes& a) {
    Selection tail;
    for (std::size_t k = 0; k < a.size; ++k) {
        a.ln_mps[k] = NOT_COMPUTED;
        select_if(tail, k, !central_guess_applies(a.phi_star[k]));
    }
    for (std::size_t t = 0; t < tail.size; ++t) {
        const std::size_t k = tail.k[t];
        a.ln_mps[k] = ln_minus_phi_tilde({a.v[k], a.x[k], a.phi_star[k], a.root_T[k]});
    }
    for (std::size_t k = 0; k < a.size; ++k) {  // vectorised
        const double central = central_guess(a.phi_star[k]);
        const double tail = tail_guess(a.ln_mps[k]);
        a.h[k] = central_guess_applies(a.phi_star[k]) ? central : tail;
    }
}

// Y'(h): both rational pieces formed for every quote, the one that applies kept; erfcx for the
// quotes near the money.
CPP_CORE_VECTOR_CLONES void yprime_block(ActiveQuotes& a) {
    Selection by_erfcx;
    for (std::size_t k = 0; k < a.size; ++k) {  // vectorised
        const double h = a.h[k];
        const double far_tail = yprime_far_tail(h);
        const double tail = yprime_tail(h);
        a.yprime[k] = h < YPRIME_FAR_TAIL_H ? far_tail : tail;
    }
    for (std::size_t k = 0; k < a.size; ++k) select_if(by_erfcx, k, yprime_needs_erfcx(a.h[k]));
    for (std::size_t e = 0; e < by_erfcx.size; ++e) {
        const std::size_t k = by_erfcx.k[e];
        a.yprime[k] = yprime_by_erfcx(a.h[k]);
    }
}

// The ratio -phi~*/phi(h) of the residual, one exponential per quote.
CPP_CORE_VECTOR_CLONES void residual_ratio_block(ActiveQuotes& a) {
    for (std::size_t k = 0; k < a.size; ++k) {
        const double h = a.h[k];
        const bool direct = residual_is_direct(h, a.phi_star[k]);
        if (!direct && std::isnan(a.ln_mps[k])) {  // rare: a central guess far in the tail
            a.ln_mps[k] = ln_minus_phi_tilde({a.v[k], a.x[k], a.phi_star[k], a.root_T[k]});
        }
        a.ratio[k] = std::exp(residual_exponent(direct, h * h, a.ln_mps[k]));
    }
    for (std::size_t k = 0; k < a.size; ++k) {  // vectorised
        const double direct_ratio = residual_factor(a.phi_star[k]) * a.ratio[k];
        a.ratio[k] = residual_is_direct(a.h[k], a.phi_star[k]) ? direct_ratio : a.ratio[k];
    }
}

// One block of at most NORMAL_BATCH_BLOCK quotes, through the same stages on the same numbers
// as ImpliedNormalVolatility.
CPP_CORE_VECTOR_CLONES void invert_block(const NormalQuotesView& q, std::size_t first,
                                         std::size_t count, double* out) {
    ActiveQuotes a;
    settle_block(q, first, count, out, a);
    guess_block(a);
    yprime_block(a);
    residual_ratio_block(a);
    double sigma[NORMAL_BATCH_BLOCK];
    for (std::size_t k = 0; k < a.size; ++k) {  // vectorised
        sigma[k] = householder_corrected_volatility(a.h[k], a.yprime[k], a.ratio[k], a.x[k],
                                                    a.root_T[k]);
    }
    for (std::size_t k = 0; k < a.size; ++k) out[first + a.at[k]] = sigma[k];
}

}  // namespace

}  // namespace detail

double BachelierPrice(double F, double K, double sigma, double T, double theta) {
    const double s = sigma * std::sqrt(T);
    const double intrinsic = detail::intrinsic_value(F, K, theta);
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
    double ln_mps = detail::NOT_COMPUTED;
    if (detail::central_guess_applies(tv.phi_star)) {
        h = detail::central_guess(tv.phi_star);
    } else {
        ln_mps = detail::ln_minus_phi_tilde(tv);
        h = detail::tail_guess(ln_mps);
    }
    return detail::corrected_normal_volatility(h, ln_mps, tv);
}

void ImpliedNormalVolatilities(const NormalQuotesView& quotes, double* out) {
    for (std::size_t first = 0; first < quotes.size; first += detail::NORMAL_BATCH_BLOCK) {
        const std::size_t count = std::min(detail::NORMAL_BATCH_BLOCK, quotes.size - first);
        detail::invert_block(quotes, first, count, out);
    }
}

}  // namespace cpp_core

// Heston options of arbitrary arguments, grouped into strike slices: the elements are ordered by
// everything but the spot, the strike and the option type (T, r, q where given and the five model
// parameters, compared bit for bit; within blocks of 65,536 elements), and each group is priced
// as one strike slice by heston_call_prices or heston_prices, so the quadrature rule and the
// characteristic function at its nodes are computed once for all the strikes of the group.
// Element i equals the scalar function for the same numbers bit for bit (strikes outside
// [S/4, 4S] get a rule of their own, as in the scalar call), whatever the grouping.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "heston.h"
#include "heston/carry.h"

namespace cpp_core {

namespace {

// Strikes priced between two looks at the stop token (and per rebuilt rule): a group larger than
// this is priced in chunks, each with its own rule, at a cost of well under a percent.
constexpr std::size_t HESTON_STRIKES_PER_CHUNK = 2048;

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Orders elements by the slice key (operands 2 to KeyEnd - 1) bit for bit, so equal slices are
// adjacent.
template <std::size_t N, std::size_t KeyEnd>
bool slice_key_less(const std::array<double, N>& a, const std::array<double, N>& b) {
    for (std::size_t k = 2; k < KeyEnd; ++k) {
        if (bits(a[k]) != bits(b[k])) return bits(a[k]) < bits(b[k]);
    }
    return false;
}

// Elements grouped per block: each block is sorted by slice on its own, so the sort never runs
// long between two looks at the stop token; a slice spread over blocks builds its rule once per
// block (the prices do not depend on the grouping). price_slice(head, order, n, out) prices the
// n elements elems[order[0..n)] that share head's slice key.
constexpr std::size_t HESTON_ELEMENTS_PER_BLOCK = std::size_t{1} << 16;

template <std::size_t N, std::size_t KeyEnd, class PriceSlice>
void price_block(const std::array<double, N>* elems, std::size_t count, double* out,
                 const StopToken& stop, PriceSlice price_slice) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return slice_key_less<N, KeyEnd>(elems[a], elems[b]);
    });
    auto same_slice = [](const std::array<double, N>& a, const std::array<double, N>& b) {
        return !slice_key_less<N, KeyEnd>(a, b) && !slice_key_less<N, KeyEnd>(b, a);
    };
    for (std::size_t begin = 0; begin < order.size();) {
        if (stop.stop_requested()) return;
        const std::array<double, N>& head = elems[order[begin]];
        std::size_t end = begin + 1;
        while (end < order.size() && end - begin < HESTON_STRIKES_PER_CHUNK &&
               same_slice(elems[order[end]], head))
            ++end;
        price_slice(elems, order.data() + begin, end - begin, out);
        begin = end;
    }
}

template <std::size_t N, std::size_t KeyEnd, class PriceSlice>
void price_by_slice(const std::array<double, N>* elems, std::size_t n, double* out,
                    const StopToken& stop, PriceSlice price_slice) {
    for (std::size_t begin = 0; begin < n; begin += HESTON_ELEMENTS_PER_BLOCK) {
        if (stop.stop_requested()) return;
        const std::size_t count = std::min(HESTON_ELEMENTS_PER_BLOCK, n - begin);
        price_block<N, KeyEnd>(elems + begin, count, out + begin, stop, price_slice);
    }
}

}  // namespace

void heston_call_prices_by_slice(const HestonCallArguments* elems, std::size_t n, double* out,
                                 const StopToken& stop) {
    std::vector<double> S, K, price;
    price_by_slice<HESTON_CALL_OPERANDS, HESTON_CALL_OPERANDS>(
        elems, n, out, stop,
        [&](const HestonCallArguments* e, const std::size_t* order, std::size_t m, double* dst) {
            S.resize(m);
            K.resize(m);
            price.resize(m);
            for (std::size_t j = 0; j < m; ++j) {
                S[j] = e[order[j]][0];
                K[j] = e[order[j]][1];
            }
            const HestonCallArguments& h = e[order[0]];
            heston_call_prices(S.data(), K.data(), m, h[2], h[3], h[4], h[5], h[6], h[7], h[8],
                               price.data(), stop);
            for (std::size_t j = 0; j < m; ++j) dst[order[j]] = price[j];
        });
}

void heston_prices_by_slice(const HestonArguments* elems, std::size_t n, double* out,
                            const StopToken& stop) {
    std::vector<double> S, K, price;
    std::vector<HestonPayoff> payoff;
    // The key runs from T to rho (operands 2 to 9); the flag (operand 10) varies within a slice.
    price_by_slice<HESTON_OPERANDS, HESTON_FLAG_OPERAND>(
        elems, n, out, stop,
        [&](const HestonArguments* e, const std::size_t* order, std::size_t m, double* dst) {
            S.resize(m);
            K.resize(m);
            price.resize(m);
            payoff.resize(m);
            for (std::size_t j = 0; j < m; ++j) {
                S[j] = e[order[j]][0];
                K[j] = e[order[j]][1];
                payoff[j] = e[order[j]][HESTON_FLAG_OPERAND] < 0 ? HestonPayoff::Put
                                                                 : HestonPayoff::Call;
            }
            const HestonArguments& h = e[order[0]];
            heston_prices(S.data(), K.data(), payoff.data(), m, h[2], h[3], h[4], h[5], h[6], h[7],
                          h[8], h[9], price.data(), stop);
            for (std::size_t j = 0; j < m; ++j) dst[order[j]] = price[j];
        });
}

}  // namespace cpp_core

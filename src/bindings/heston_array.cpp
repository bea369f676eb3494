// heston_call_price_array and heston_price_array: Heston calls (and, for the second, puts with a
// dividend yield) over NumPy-broadcast arguments; heston_price, the scalar form with carry.
//
// The elements are grouped by everything but the spot, the strike and the option type (T, r, q
// and the five model parameters, compared bit for bit; within blocks of 65,536 elements), and
// each group is priced as one strike slice: the quadrature rule and the characteristic function
// at its nodes are computed once for all the strikes of the group. Element i equals the scalar
// function for the same numbers bit for bit (strikes outside [S/4, 4S] get a rule of their own,
// as in the scalar call).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "heston/carry.h"
#include "optimization.h"

#include "broadcast.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

constexpr std::size_t HESTON_OPERANDS = 11;
// S K T r q V0 kappa theta sigma rho flag (flag < 0: put)
using HestonElement = std::array<double, HESTON_OPERANDS>;
constexpr std::size_t FLAG = 10;

// Strikes priced between two looks at the stop token (and per rebuilt rule): a group larger than
// this is priced in chunks, each with its own rule, at a cost of well under a percent.
constexpr std::size_t HESTON_STRIKES_PER_CHUNK = 2048;

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Orders elements by the slice key (operands 2..9) bit for bit, so equal slices are adjacent.
bool slice_key_less(const HestonElement& a, const HestonElement& b) {
    for (std::size_t k = 2; k < FLAG; ++k) {
        if (bits(a[k]) != bits(b[k])) return bits(a[k]) < bits(b[k]);
    }
    return false;
}

bool same_slice(const HestonElement& a, const HestonElement& b) {
    return !slice_key_less(a, b) && !slice_key_less(b, a);
}

// Elements grouped per block: each block is sorted by slice on its own, so the sort never runs
// long between two looks at the stop token; a slice spread over blocks builds its rule once per
// block (the prices do not depend on the grouping).
constexpr std::size_t HESTON_ELEMENTS_PER_BLOCK = std::size_t{1} << 16;

void price_block(const HestonElement* elems, std::size_t count, double* out,
                 const cpp_core::StopToken& stop) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return slice_key_less(elems[a], elems[b]);
    });
    std::vector<double> S, K, price;
    std::vector<cpp_core::HestonPayoff> payoff;
    for (std::size_t begin = 0; begin < order.size();) {
        if (stop.stop_requested()) return;
        const HestonElement& head = elems[order[begin]];
        std::size_t end = begin + 1;
        while (end < order.size() && end - begin < HESTON_STRIKES_PER_CHUNK &&
               same_slice(elems[order[end]], head))
            ++end;
        const std::size_t n = end - begin;
        S.resize(n);
        K.resize(n);
        price.resize(n);
        payoff.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const HestonElement& e = elems[order[begin + j]];
            S[j] = e[0];
            K[j] = e[1];
            payoff[j] = e[FLAG] < 0 ? cpp_core::HestonPayoff::Put : cpp_core::HestonPayoff::Call;
        }
        cpp_core::heston_prices(S.data(), K.data(), payoff.data(), n, head[2], head[3], head[4],
                                head[5], head[6], head[7], head[8], head[9], price.data(), stop);
        for (std::size_t j = 0; j < n; ++j) out[order[begin + j]] = price[j];
        begin = end;
    }
}

void price_grouped(const std::vector<HestonElement>& elems, double* out,
                   const cpp_core::StopToken& stop) {
    for (std::size_t begin = 0; begin < elems.size(); begin += HESTON_ELEMENTS_PER_BLOCK) {
        if (stop.stop_requested()) return;
        const std::size_t count = std::min(HESTON_ELEMENTS_PER_BLOCK, elems.size() - begin);
        price_block(elems.data() + begin, count, out + begin, stop);
    }
}

// Gathers the broadcast elements in C order (the result's order), then prices them by slice.
template <std::size_t N, class Element>
Result price_broadcast(const std::array<Float64Array, N>& in, const std::array<const char*, N>& names,
                       Element element) {
    const BroadcastLoop<N> plan = plan_numpy_broadcast<N>(in, names);
    Result out(plan.result_shape);
    double* dst = out.mutable_data();
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        std::vector<HestonElement> elems;
        elems.reserve(static_cast<std::size_t>(plan.size));
        run_broadcast(plan, dst,
                      [&](const std::array<double, N>& v) {
                          elems.push_back(element(v));
                          return 0.0;
                      },
                      poller.token());
        if (!poller.interrupted()) price_grouped(elems, dst, poller.token());
    }
    poller.raise_if_interrupted();
    return out;
}

Result heston_call_price_array(Float64Array S, Float64Array K, Float64Array T, Float64Array r,
                               Float64Array V0, Float64Array kappa, Float64Array theta,
                               Float64Array sigma, Float64Array rho) {
    return price_broadcast<9>({S, K, T, r, V0, kappa, theta, sigma, rho},
                              {"S", "K", "T", "r", "V0", "kappa", "theta", "sigma", "rho"},
                              [](const std::array<double, 9>& v) {
                                  return HestonElement{v[0], v[1], v[2], v[3], 0.0, v[4], v[5],
                                                       v[6], v[7], v[8], 1.0};
                              });
}

Result heston_price_array(Float64Array S, Float64Array K, Float64Array T, Float64Array r,
                          Float64Array q, Float64Array V0, Float64Array kappa, Float64Array theta,
                          Float64Array sigma, Float64Array rho, Float64Array flag) {
    return price_broadcast<11>(
        {S, K, T, r, q, V0, kappa, theta, sigma, rho, flag},
        {"S", "K", "T", "r", "q", "V0", "kappa", "theta", "sigma", "rho", "flag"},
        [](const std::array<double, 11>& v) { return v; });
}

double heston_price(double S, double K, double T, double r, double q, double V0, double kappa,
                    double theta, double sigma, double rho, double flag) {
    return cpp_core::heston_price(S, K, T, r, q, V0, kappa, theta, sigma, rho,
                                  flag < 0 ? cpp_core::HestonPayoff::Put : cpp_core::HestonPayoff::Call);
}

}  // namespace

void register_heston_array(py::module_& m) {
    m.def("heston_call_price_array", &heston_call_price_array,
          "Heston call prices over broadcast arrays (strikes sharing T, r and the parameters "
          "share the characteristic function)",
          py::arg("S").none(false), py::arg("K").none(false), py::arg("T").none(false),
          py::arg("r").none(false), py::arg("V0").none(false), py::arg("kappa").none(false),
          py::arg("theta").none(false), py::arg("sigma").none(false), py::arg("rho").none(false));
    m.def("heston_price", &heston_price,
          "Heston European call or put with a continuous dividend yield q: the forward is "
          "S exp((r - q) T), the discount factor exp(-r T); flag < 0 selects a put, anything "
          "else a call. Accurate to 1e-8 S (typically 1e-13 S) over the documented box.",
          py::arg("S"), py::arg("K"), py::arg("T"), py::arg("r"), py::arg("q"), py::arg("V0"),
          py::arg("kappa"), py::arg("theta"), py::arg("sigma"), py::arg("rho"),
          py::arg("flag") = 1.0);
    m.def("heston_price_array", &heston_price_array,
          "heston_price over broadcast arrays (strikes sharing T, r, q and the parameters share "
          "the characteristic function); element by element equal to heston_price",
          py::arg("S").none(false), py::arg("K").none(false), py::arg("T").none(false),
          py::arg("r").none(false), py::arg("q").none(false), py::arg("V0").none(false),
          py::arg("kappa").none(false), py::arg("theta").none(false),
          py::arg("sigma").none(false), py::arg("rho").none(false), py::arg("flag").none(false));
}

}  // namespace cpp_core_bindings

// heston_call_price_array: Heston call prices over NumPy-broadcast arguments.
//
// The elements are grouped by everything but the spot and the strike (T, r and the five model
// parameters, compared bit for bit; within blocks of 65,536 elements), and each group is priced
// as one strike slice: the quadrature rule and the characteristic function at its nodes are
// computed once for all the strikes of the group. Element i equals heston_call_price for the same
// numbers bit for bit (strikes outside [S/4, 4S] get a rule of their own, as in the scalar call).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "optimization.h"

#include "broadcast.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

constexpr std::size_t HESTON_OPERANDS = 9;
using HestonElement = std::array<double, HESTON_OPERANDS>;  // S K T r V0 kappa theta sigma rho

// Strikes priced between two looks at the stop token (and per rebuilt rule): a group larger than
// this is priced in chunks, each with its own rule, at a cost of well under a percent.
constexpr std::size_t HESTON_STRIKES_PER_CHUNK = 2048;

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Orders elements by the slice key (operands 2..8) bit for bit, so equal slices are adjacent.
bool slice_key_less(const HestonElement& a, const HestonElement& b) {
    for (std::size_t k = 2; k < HESTON_OPERANDS; ++k) {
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
        for (std::size_t j = 0; j < n; ++j) {
            S[j] = elems[order[begin + j]][0];
            K[j] = elems[order[begin + j]][1];
        }
        cpp_core::heston_call_prices(S.data(), K.data(), n, head[2], head[3], head[4], head[5],
                                     head[6], head[7], head[8], price.data(), stop);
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

Result heston_call_price_array(Float64Array S, Float64Array K, Float64Array T, Float64Array r,
                               Float64Array V0, Float64Array kappa, Float64Array theta,
                               Float64Array sigma, Float64Array rho) {
    const BroadcastLoop<HESTON_OPERANDS> plan = plan_broadcast<HESTON_OPERANDS>(
        {S, K, T, r, V0, kappa, theta, sigma, rho},
        {"S", "K", "T", "r", "V0", "kappa", "theta", "sigma", "rho"});
    Result out(plan.result_shape);
    double* dst = out.mutable_data();
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        // Gather the broadcast elements in C order (the result's order), then price by slice.
        std::vector<HestonElement> elems;
        elems.reserve(static_cast<std::size_t>(plan.size));
        run_broadcast(plan, dst,
                      [&](const HestonElement& v) {
                          elems.push_back(v);
                          return 0.0;
                      },
                      poller.token());
        if (!poller.interrupted()) price_grouped(elems, dst, poller.token());
    }
    poller.raise_if_interrupted();
    return out;
}

}  // namespace

void register_heston_array(py::module_& m) {
    m.def("heston_call_price_array", &heston_call_price_array,
          "Heston call prices over broadcast arrays (strikes sharing T, r and the parameters "
          "share the characteristic function)",
          py::arg("S").none(false), py::arg("K").none(false), py::arg("T").none(false),
          py::arg("r").none(false), py::arg("V0").none(false), py::arg("kappa").none(false),
          py::arg("theta").none(false), py::arg("sigma").none(false), py::arg("rho").none(false));
}

}  // namespace cpp_core_bindings

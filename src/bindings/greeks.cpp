// Black and Bachelier Greeks over broadcast arrays: one dict of result arrays, all of the
// broadcast shape, filled in one pass with the interpreter lock released (Ctrl-C answered as in
// every broadcast function).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <map>
#include <string>

#include "bachelier/greeks.h"
#include "black/greeks.h"
#include "broadcast.h"
#include "registration.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

using GreeksResult = std::map<std::string, Result>;

// The result keys, in the order of the fields of cpp_core::OptionGreeks.
constexpr std::array<const char*, 12> GREEK_NAMES = {
    "price", "delta", "delta_forward", "gamma", "gamma_forward", "vega",
    "theta", "rho",   "dividend_rho",  "vanna", "vanna_forward", "volga"};

template <cpp_core::OptionGreeks (*Model)(double, double, double, double, double, double, double)>
GreeksResult greeks_array(Float64Array S, Float64Array F, Float64Array K, Float64Array sigma,
                          Float64Array T, Float64Array discount, Float64Array theta) {
    const std::array<Float64Array, 7> in{S, F, K, sigma, T, discount, theta};
    const std::array<const char*, 7> names{"S", "F", "K", "sigma", "T", "discount", "theta"};
    const BroadcastLoop<7> plan = plan_numpy_broadcast(in, names);
    std::array<Result, GREEK_NAMES.size()> columns;
    std::array<double*, GREEK_NAMES.size()> dst{};
    for (std::size_t k = 0; k < columns.size(); ++k) {
        columns[k] = Result(plan.result_shape);
        dst[k] = columns[k].mutable_data();
    }
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        // run_broadcast visits the elements in C order, once each: element i goes to index i
        // of every column (the price column is the one run_broadcast writes itself).
        std::size_t i = 0;
        run_broadcast(
            plan, dst[0],
            [&](const std::array<double, 7>& v) {
                const cpp_core::OptionGreeks g = Model(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
                const std::array<double, GREEK_NAMES.size()> fields{
                    g.price, g.delta, g.delta_forward, g.gamma, g.gamma_forward, g.vega,
                    g.theta, g.rho,   g.dividend_rho,  g.vanna, g.vanna_forward, g.volga};
                for (std::size_t k = 1; k < fields.size(); ++k) dst[k][i] = fields[k];
                ++i;
                return g.price;
            },
            poller.token());
    }
    poller.raise_if_interrupted();
    GreeksResult out;
    for (std::size_t k = 0; k < columns.size(); ++k) out.emplace(GREEK_NAMES[k], std::move(columns[k]));
    return out;
}

constexpr const char* GREEKS_DOC =
    " Greeks over broadcast arrays. S spot, F forward to expiry, K strike, sigma volatility, T "
    "years to expiry, discount the discount factor to expiry, theta < 0 a put (else a call); the "
    "rate and the dividend yield are read off the discount factor and F/S (S = F: an option on "
    "the forward). Returns a dict of arrays: price (discounted), delta, delta_forward, gamma, "
    "gamma_forward, vega, theta (per year), rho, dividend_rho, vanna, vanna_forward, volga; NaN "
    "outside the domain.";

}  // namespace

void register_greeks(py::module_& m) {
    m.def("black_greeks_array", &greeks_array<&cpp_core::black_greeks>,
          (std::string("Black (1976)") + GREEKS_DOC).c_str(), py::arg("S").none(false),
          py::arg("F").none(false), py::arg("K").none(false), py::arg("sigma").none(false),
          py::arg("T").none(false), py::arg("discount").none(false), py::arg("theta").none(false));
    m.def("bachelier_greeks_array", &greeks_array<&cpp_core::bachelier_greeks>,
          (std::string("Bachelier (normal model)") + GREEKS_DOC).c_str(), py::arg("S").none(false),
          py::arg("F").none(false), py::arg("K").none(false), py::arg("sigma").none(false),
          py::arg("T").none(false), py::arg("discount").none(false), py::arg("theta").none(false));
}

}  // namespace cpp_core_bindings

// The Python module _cpp_core: module definition and the thin binding layer.
//
// Every function here only converts arguments and results; the numerics live in the
// Python-free sources (optimization, lets_be_rational, rolling_ols). PYBIND11_MODULE
// provides the 3.12 version check, the multi-phase initialisation through pybind11's
// per-interpreter module cache and the "no multiple sub-interpreters" declaration.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <string>

#include "fast_scalar.h"
#include "optimization.h"
#include "interrupt.h"
#include "rolling_ols.h"
#include "time_series_options.h"

namespace py = pybind11;

namespace cpp_core_bindings {
// The array counterparts, registered after the six scalar functions.
void register_array_functions(py::module_& m);
void register_normal_volatility(py::module_& m);
void register_heston_array(py::module_& m);  // heston_array.cpp
// SABR and Heston calibration and the broadcast SABR volatility, registered last.
void register_calibration_functions(py::module_& m);
// The hidden _simd_path hook of the tests (simd_path.cpp).
void register_simd_path(py::module_& m);
}  // namespace cpp_core_bindings

namespace {

// Any numeric input is converted to float64; an existing float64 array is used in place.
using Float64Array = py::array_t<double, py::array::forcecast>;
using ArrayResultMap = std::map<std::string, Float64Array>;

// One-dimensional read view; unchecked<1>() raises std::domain_error ("array has incorrect
// number of dimensions: N; expected 1") for any other number of dimensions.
cpp_core::StridedSeries series_view(const Float64Array& a) {
    auto view = a.unchecked<1>();
    return cpp_core::StridedSeries(a.data(), view.shape(0), a.strides(0));
}

ArrayResultMap rolling_ols_binding(Float64Array y, Float64Array x1, Float64Array x2, int window,
                                   int min_obs, double ridge_lambda) {
    const auto vy = series_view(y);
    const auto v1 = series_view(x1);
    const auto v2 = series_view(x2);
    const py::ssize_t n = vy.size;
    Float64Array alpha(n), beta_B(n), beta_Index(n), yhat(n), r2(n);
    const cpp_core::RollingOlsColumns columns{alpha.mutable_data(), beta_B.mutable_data(),
                                              beta_Index.mutable_data(), yhat.mutable_data(),
                                              r2.mutable_data()};
    // Long windows and long series run for seconds: without the lock, answering Ctrl-C.
    cpp_core_bindings::SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        cpp_core::rolling_ols(vy, v1, v2, window, min_obs, ridge_lambda, columns, poller.token());
    }
    poller.raise_if_interrupted();
    ArrayResultMap result;
    result.emplace("alpha", std::move(alpha));
    result.emplace("beta_B", std::move(beta_B));
    result.emplace("beta_Index", std::move(beta_Index));
    result.emplace("yhat", std::move(yhat));
    result.emplace("r2", std::move(r2));
    return result;
}

using cpp_core_bindings::ScalarResultMap;

// autolag is accepted for compatibility: the lag count is always chosen by AIC.
ScalarResultMap fast_adf_binding(Float64Array y, int max_lag, std::string regression,
                                 std::string /*autolag*/) {
    const cpp_core::StridedSeries view = series_view(y);
    const cpp_core::Deterministic terms = cpp_core_bindings::decode_regression(regression);
    return cpp_core_bindings::to_dict(cpp_core_bindings::call_interruptible(
        [&](cpp_core::StopToken stop) { return cpp_core::fast_adf(view, max_lag, terms, stop); }));
}

ScalarResultMap fast_kpss_binding(Float64Array y, std::string regression, std::string nlags) {
    const cpp_core::StridedSeries view = series_view(y);
    const cpp_core::Deterministic terms = cpp_core_bindings::decode_regression(regression);
    const cpp_core::KpssLags lags = cpp_core_bindings::decode_nlags(nlags);
    return cpp_core_bindings::to_dict(cpp_core_bindings::call_interruptible(
        [&](cpp_core::StopToken stop) { return cpp_core::fast_kpss(view, terms, lags, stop); }));
}

}  // namespace

PYBIND11_MODULE(_cpp_core, m) {
    m.doc() = "Optimization module with Jackel IV and Heston Calibration";

    m.def("implied_volatility", &cpp_core::implied_volatility, "Jäckel IV");
    m.def("heston_call_price", &cpp_core::heston_call_price_cpp, "Heston Pricing (Trapezoidal)");
    m.def("sabr_implied_vol_hagan", &cpp_core::sabr_implied_vol_hagan,
          "SABR Implied Volatility (Hagan 2002)", py::arg("F"), py::arg("K"), py::arg("T"),
          py::arg("alpha"), py::arg("beta"), py::arg("rho"), py::arg("nu"));
    m.def("rolling_ols", &rolling_ols_binding, "Rolling OLS (3 Regressors)", py::arg("y"),
          py::arg("x1"), py::arg("x2"), py::arg("window"), py::arg("min_obs"),
          py::arg("ridge_lambda") = 0.0);
    m.def("fast_adf", &fast_adf_binding, "Fast Augmented Dickey-Fuller Test", py::arg("y"),
          py::arg("max_lag"), py::arg("regression") = "c", py::arg("autolag") = "AIC");
    m.def("fast_kpss", &fast_kpss_binding, "Fast KPSS Test", py::arg("y"),
          py::arg("regression") = "c", py::arg("nlags") = "auto");

    // Per-call speed matters for these, called in Python loops over quotes (as for
    // implied_normal_volatility, registered with its arrays in normal_volatility.cpp).
    cpp_core_bindings::add_fast_path<&cpp_core::implied_volatility, 5>(m, "implied_volatility");
    cpp_core_bindings::add_fast_path<&cpp_core::sabr_implied_vol_hagan, 7>(m, "sabr_implied_vol_hagan");

    cpp_core_bindings::register_array_functions(m);
    cpp_core_bindings::register_normal_volatility(m);
    cpp_core_bindings::register_heston_array(m);
    cpp_core_bindings::register_calibration_functions(m);
    cpp_core_bindings::register_simd_path(m);
}

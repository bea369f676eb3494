// The SABR model for Python: Hagan's volatility (scalar, with a fast path for Python loops, and
// over broadcast arrays) and the calibration of one expiry's smile. Arguments are checked and
// copied here (calibration_arguments.h); the fit runs with the interpreter lock released and
// answers Ctrl-C through the signal poller (a Ctrl-C raises KeyboardInterrupt and no result is
// returned).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "optimization.h"
#include "sabr.h"

#include "broadcast.h"
#include "calibration_arguments.h"
#include "fast_scalar.h"
#include "interrupt.h"
#include "registration.h"

namespace cpp_core_bindings {

namespace {

Result sabr_implied_vol_array(Float64Array F, Float64Array K, Float64Array T, Float64Array alpha,
                              Float64Array beta, Float64Array rho, Float64Array nu,
                              Float64Array shift) {
    return broadcast_apply<8>({F, K, T, alpha, beta, rho, nu, shift},
                              {"F", "K", "T", "alpha", "beta", "rho", "nu", "shift"},
                              [](const std::array<double, 8>& v) {
                                  return cpp_core::sabr_implied_vol_shifted(
                                      v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
                              });
}

using SabrFitResult = py::typing::Dict<
    py::str, py::typing::Union<py::float_, py::int_, py::str, py::array_t<double>>>;
using OptionalFixed = py::typing::Optional<py::typing::Dict<py::str, py::float_>>;

// The parameters a SABR fit holds fixed: a mapping from "alpha", "rho" or "nu" to a number.
void read_fixed_parameters(py::handle fixed, cpp_core::SabrFitSettings& settings) {
    if (fixed.is_none()) return;
    if (!PyDict_Check(fixed.ptr()))
        throw py::type_error("fixed must be a dict such as {'rho': -0.3}, not " +
                             std::string(py::str(py::type::handle_of(fixed).attr("__name__"))));
    static constexpr const char* names[3] = {"alpha", "rho", "nu"};
    // A list of (name, value) pairs that holds every item: a value's __float__ may change the
    // caller's dict.
    for (py::handle pair : py::list(fixed.attr("items")())) {
        const py::tuple item = py::reinterpret_borrow<py::tuple>(pair);
        const std::string key = py::str(item[0]);
        std::size_t j = 0;
        while (j < 3 && key != names[j]) ++j;
        if (j == 3)
            throw py::value_error("fixed: unknown parameter '" + key +
                                  "' (alpha, rho or nu; beta is its own argument)");
        const double v = PyFloat_AsDouble(py::object(item[1]).ptr());
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (std::isnan(v)) throw py::value_error("fixed: " + key + " must be a number, not NaN");
        settings.fixed[j] = v;
    }
}

// The fit's status as Python sees it: "poor fit" when the solver stopped normally (converged or
// out of iterations) but the smile is missed by more than SABR_POOR_FIT_RELATIVE_RMSE.
std::string fit_status(cpp_core::CalibrationStatus status, bool poor_fit) {
    const bool stopped_normally = status == cpp_core::CalibrationStatus::Converged ||
                                  status == cpp_core::CalibrationStatus::MaxIterations;
    return poor_fit && stopped_normally ? "poor fit" : cpp_core::calibration_status_name(status);
}

SabrFitResult sabr_calibrate(double F, ArrayLike K, double T, ArrayLike vols, double beta,
                             OptionalArrayLike x0, OptionalArrayLike weights, int max_iterations,
                             double shift, OptionalFixed fixed, bool vega_weighted) {
    const std::vector<double> k = vector_of(K, "K");
    const std::vector<double> v = vector_of(vols, "vols");
    const std::vector<double> start = optional_vector(x0, "x0");
    const std::vector<double> w = optional_vector(weights, "weights");
    const cpp_core::CalibrationOptions options = options_of(max_iterations);
    cpp_core::SabrFitSettings settings;
    settings.shift = shift;
    settings.vega_weighted = vega_weighted;
    read_fixed_parameters(fixed, settings);
    const cpp_core::SabrCalibration fit = call_interruptible([&](cpp_core::StopToken stop) {
        return cpp_core::sabr_calibrate(F, k, T, v, beta, start, w, options, stop, settings);
    });
    SabrFitResult out;
    out["alpha"] = fit.alpha;
    out["rho"] = fit.rho;
    out["nu"] = fit.nu;
    out["rmse"] = fit.rmse;
    out["iterations"] = fit.iterations;
    out["status"] = fit_status(fit.status, fit.poor_fit);
    out["model_values"] = array_of(fit.model_vols);
    out["errors"] = array_of(fit.errors);
    return out;
}

}  // namespace

void register_sabr(py::module_& m) {
    // shift (optional, 0 by default) displaces F and K: sigma(F + shift, K + shift).
    m.def("sabr_implied_vol_hagan", &cpp_core::sabr_implied_vol_shifted,
          "SABR Implied Volatility (Hagan 2002)", py::arg("F"), py::arg("K"), py::arg("T"),
          py::arg("alpha"), py::arg("beta"), py::arg("rho"), py::arg("nu"),
          py::arg("shift") = 0.0);
    // Per-call speed matters here, in Python loops over quotes (seven floats: no shift).
    add_fast_path<&cpp_core::sabr_implied_vol_hagan, 7>(
        m, "sabr_implied_vol_hagan", {"F", "K", "T", "alpha", "beta", "rho", "nu"});
    m.def("sabr_implied_vol_array", &sabr_implied_vol_array,
          "SABR implied volatility (Hagan 2002) over broadcast arrays; element by element equal "
          "to sabr_implied_vol_hagan",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("alpha"), py::arg("beta"),
          py::arg("rho"), py::arg("nu"), py::arg("shift") = 0.0);
    m.def("sabr_calibrate", &sabr_calibrate,
          "Fit SABR alpha, rho, nu (beta given) to one expiry's Black volatilities by "
          "Levenberg-Marquardt with the exact derivatives of Hagan's formula. shift displaces F "
          "and the strikes (negative rates above -shift); fixed, e.g. {'rho': -0.3}, holds "
          "parameters; vega_weighted weights each quote by its Black vega. Returns a dict "
          "with alpha, rho, nu, rmse (weighted RMS volatility error), iterations, status "
          "('converged', 'poor fit', 'max_iterations' or 'no_progress': no step helps, or the fit "
          "stopped on a plateau of the model; such a fit, and one converged on a poor fit, is "
          "restarted from a grid of starts first), model_values (the fitted vol of each quote) and errors (model minus market).",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("vols"), py::arg("beta"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("max_iterations") = 200, py::arg("shift") = 0.0, py::arg("fixed") = py::none(),
          py::arg("vega_weighted") = false);
}

}  // namespace cpp_core_bindings

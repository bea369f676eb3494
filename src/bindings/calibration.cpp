// Bindings of the calibrations (SABR per expiry, Heston on a surface) and of the broadcast SABR
// volatility. Arguments are checked and copied here; the fits run with the interpreter lock
// released and answer Ctrl-C through the signal poller (a Ctrl-C raises KeyboardInterrupt and
// no result is returned).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <string>
#include <vector>

#include "broadcast.h"
#include "float_sequence.h"
#include "interrupt.h"
#include "optimization.h"

namespace cpp_core_bindings {

namespace {

std::vector<double> vector_of(py::handle obj, const char* name) { return float_vector(obj, name); }

std::vector<double> optional_vector(py::handle a, const char* name) {
    return a.is_none() ? std::vector<double>{} : vector_of(a, name);
}

// Parameter and result types as the signature (and the stub) shows them; the parameters accept
// any object and are converted by vector_of.
using ArrayLike = py::typing::Union<Float64Array>;
using OptionalArrayLike = py::typing::Optional<Float64Array>;
using OptionalBounds = py::typing::Optional<py::typing::Tuple<Float64Array, Float64Array>>;
using FitResult = py::typing::Dict<py::str, py::typing::Union<py::float_, py::int_, py::str>>;

Result sabr_implied_vol_array(Float64Array F, Float64Array K, Float64Array T, Float64Array alpha,
                              Float64Array beta, Float64Array rho, Float64Array nu) {
    return broadcast_apply<7>({F, K, T, alpha, beta, rho, nu},
                              {"F", "K", "T", "alpha", "beta", "rho", "nu"},
                              [](const std::array<double, 7>& v) {
                                  return cpp_core::sabr_implied_vol_hagan(v[0], v[1], v[2], v[3],
                                                                          v[4], v[5], v[6]);
                              });
}

cpp_core::CalibrationOptions options_of(int max_iterations) {
    if (max_iterations < 1) throw py::value_error("max_iterations must be at least 1");
    cpp_core::CalibrationOptions options;
    options.max_iterations = max_iterations;
    return options;
}

FitResult sabr_calibrate(double F, ArrayLike K, double T, ArrayLike vols, double beta,
                         OptionalArrayLike x0, OptionalArrayLike weights, int max_iterations) {
    const std::vector<double> k = vector_of(K, "K");
    const std::vector<double> v = vector_of(vols, "vols");
    const std::vector<double> start = optional_vector(x0, "x0");
    const std::vector<double> w = optional_vector(weights, "weights");
    const cpp_core::CalibrationOptions options = options_of(max_iterations);
    const cpp_core::SabrCalibration fit = call_interruptible([&](cpp_core::StopToken stop) {
        return cpp_core::sabr_calibrate(F, k, T, v, beta, start, w, options, stop);
    });
    FitResult out;
    out["alpha"] = fit.alpha;
    out["rho"] = fit.rho;
    out["nu"] = fit.nu;
    out["rmse"] = fit.rmse;
    out["iterations"] = fit.iterations;
    out["status"] = cpp_core::calibration_status_name(fit.status);
    return out;
}

FitResult heston_calibrate(double S, ArrayLike K, ArrayLike T, double r, ArrayLike prices,
                           OptionalArrayLike x0, OptionalArrayLike weights, OptionalBounds bounds,
                           int max_iterations) {
    const std::vector<double> k = vector_of(K, "K");
    const std::vector<double> t = vector_of(T, "T");
    const std::vector<double> p = vector_of(prices, "prices");
    const std::vector<double> start = optional_vector(x0, "x0");
    const std::vector<double> w = optional_vector(weights, "weights");
    std::vector<double> lower, upper;
    if (!bounds.is_none()) {
        if (!(PyList_Check(bounds.ptr()) || PyTuple_Check(bounds.ptr())) || py::len(bounds) != 2)
            throw py::value_error("bounds must be a pair (lower, upper) of sequences of 5");
        lower = vector_of(bounds[py::int_(0)], "bounds[0]");
        upper = vector_of(bounds[py::int_(1)], "bounds[1]");
    }
    const cpp_core::CalibrationOptions options = options_of(max_iterations);
    const cpp_core::HestonCalibration fit = call_interruptible([&](cpp_core::StopToken stop) {
        return cpp_core::heston_calibrate(S, k, t, r, p, start, w, lower, upper, options, stop);
    });
    FitResult out;
    out["V0"] = fit.V0;
    out["kappa"] = fit.kappa;
    out["theta"] = fit.theta;
    out["sigma"] = fit.sigma;
    out["rho"] = fit.rho;
    out["rmse"] = fit.rmse;
    out["iterations"] = fit.iterations;
    out["status"] = cpp_core::calibration_status_name(fit.status);
    return out;
}

}  // namespace

void register_calibration_functions(py::module_& m) {
    m.def("sabr_implied_vol_array", &sabr_implied_vol_array,
          "SABR implied volatility (Hagan 2002) over broadcast arrays; element by element equal "
          "to sabr_implied_vol_hagan",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("alpha"), py::arg("beta"),
          py::arg("rho"), py::arg("nu"));
    m.def("sabr_calibrate", &sabr_calibrate,
          "Fit SABR alpha, rho, nu (beta given) to one expiry's Black volatilities by "
          "Levenberg-Marquardt with the exact derivatives of Hagan's formula. Returns a dict "
          "with alpha, rho, nu, rmse (weighted RMS volatility error), iterations and status "
          "('converged', 'max_iterations' or 'no_progress').",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("vols"), py::arg("beta"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("max_iterations") = 200);
    m.def("heston_calibrate", &heston_calibrate,
          "Fit Heston V0, kappa, theta, sigma, rho to European call prices (quotes K[i], T[i], "
          "prices[i]; spot S, rate r) by Levenberg-Marquardt with the analytic price gradient. "
          "Returns a dict with V0, kappa, theta, sigma, rho, rmse (weighted RMS price error), "
          "iterations and status ('converged', 'max_iterations' or 'no_progress').",
          py::arg("S"), py::arg("K"), py::arg("T"), py::arg("r"), py::arg("prices"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("bounds") = py::none(), py::arg("max_iterations") = 200);
}

}  // namespace cpp_core_bindings

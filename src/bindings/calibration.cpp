// Bindings of the calibrations (SABR per expiry, Heston on a surface) and of the broadcast SABR
// volatility. Arguments are checked and copied here; the fits run with the interpreter lock
// released and answer Ctrl-C through the signal poller (a Ctrl-C raises KeyboardInterrupt and
// no result is returned).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "broadcast.h"
#include "interrupt.h"
#include "optimization.h"
#include "sabr/shifted.h"

namespace cpp_core_bindings {

namespace {

// A one-dimensional float64 copy of a sequence or array. Lists and tuples of numbers are read
// item by item (making a NumPy array of a short list costs more than a whole SABR fit); anything
// else goes through NumPy's conversion to float64.
std::vector<double> vector_of(py::handle obj, const char* name) {
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
        std::vector<double> out;
        out.reserve(seq.size());
        for (py::handle item : seq) {
            if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr()))
                throw py::value_error(std::string(name) + " must be one-dimensional");
            const double v = PyFloat_AsDouble(item.ptr());
            if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            out.push_back(v);
        }
        return out;
    }
    const auto a = Float64Array::ensure(obj);
    if (!a) throw py::error_already_set();
    if (a.ndim() != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, got " +
                              std::to_string(a.ndim()) + " dimensions");
    auto v = a.unchecked<1>();
    std::vector<double> out(static_cast<std::size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) out[static_cast<std::size_t>(i)] = v(i);
    return out;
}

std::vector<double> optional_vector(py::handle a, const char* name) {
    return a.is_none() ? std::vector<double>{} : vector_of(a, name);
}

// Parameter and result types as the signature (and the stub) shows them; the parameters accept
// any object and are converted by vector_of.
using ArrayLike = py::typing::Union<Float64Array>;
using OptionalArrayLike = py::typing::Optional<Float64Array>;
using OptionalBounds = py::typing::Optional<py::typing::Tuple<Float64Array, Float64Array>>;
using FitResult = py::typing::Dict<py::str, py::typing::Union<py::float_, py::int_, py::str>>;
using SabrFitResult = py::typing::Dict<
    py::str, py::typing::Union<py::float_, py::int_, py::str, py::array_t<double>>>;
using OptionalFixed = py::typing::Optional<py::typing::Dict<py::str, py::float_>>;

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

cpp_core::CalibrationOptions options_of(int max_iterations) {
    if (max_iterations < 1) throw py::value_error("max_iterations must be at least 1");
    cpp_core::CalibrationOptions options;
    options.max_iterations = max_iterations;
    return options;
}

// The parameters a SABR fit holds fixed: a mapping from "alpha", "rho" or "nu" to a number.
void read_fixed_parameters(py::handle fixed, cpp_core::SabrFitSettings& settings) {
    if (fixed.is_none()) return;
    if (!PyDict_Check(fixed.ptr()))
        throw py::type_error("fixed must be a dict such as {'rho': -0.3}, not " +
                             std::string(py::str(py::type::handle_of(fixed).attr("__name__"))));
    static constexpr const char* names[3] = {"alpha", "rho", "nu"};
    for (auto item : py::reinterpret_borrow<py::dict>(fixed)) {
        const std::string key = py::str(item.first);
        std::size_t j = 0;
        while (j < 3 && key != names[j]) ++j;
        if (j == 3)
            throw py::value_error("fixed: unknown parameter '" + key +
                                  "' (alpha, rho or nu; beta is its own argument)");
        const double v = PyFloat_AsDouble(item.second.ptr());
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

py::array_t<double> array_of(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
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
          py::arg("rho"), py::arg("nu"), py::arg("shift") = 0.0);
    m.def("sabr_calibrate", &sabr_calibrate,
          "Fit SABR alpha, rho, nu (beta given) to one expiry's Black volatilities by "
          "Levenberg-Marquardt with the exact derivatives of Hagan's formula. shift displaces F "
          "and the strikes (negative rates above -shift); fixed, e.g. {'rho': -0.3}, holds "
          "parameters; vega_weighted weights each quote by its Black vega. Returns a dict "
          "with alpha, rho, nu, rmse (weighted RMS volatility error), iterations, status "
          "('converged', 'poor fit', 'max_iterations' or 'no_progress'), model_values (the "
          "fitted vol of each quote) and errors (model minus market).",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("vols"), py::arg("beta"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("max_iterations") = 200, py::arg("shift") = 0.0, py::arg("fixed") = py::none(),
          py::arg("vega_weighted") = false);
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

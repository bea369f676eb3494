// Bindings of the calibrations (SABR per expiry, Heston on a surface) and of the broadcast SABR
// volatility. Arguments are checked and copied here; the fits run with the interpreter lock
// released and answer Ctrl-C through the signal poller (a Ctrl-C raises KeyboardInterrupt and
// no result is returned).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "broadcast.h"
#include "interrupt.h"
#include "heston/calibration.h"
#include "optimization.h"

namespace cpp_core_bindings {

namespace {

// A one-dimensional float64 copy of a sequence or array. Lists and tuples of numbers are read
// item by item (making a NumPy array of a short list costs more than a whole SABR fit); anything
// else goes through NumPy's conversion to float64.
std::vector<double> vector_of(py::handle obj, const char* name) {
    // The check also passes subclasses of list and tuple. In this branch each item goes through
    // Python's float conversion, so an int or any object with __float__ is accepted, and an empty
    // list gives an empty vector.
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
        std::vector<double> out;
        out.reserve(seq.size());
        for (py::handle item : seq) {
            // Caught before the conversion so that a nested list such as [[1, 2], [3, 4]] raises
            // ValueError with the argument's name; PyFloat_AsDouble would raise a TypeError that
            // doesn't mention it.
            if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr()))
                throw py::value_error(std::string(name) + " must be one-dimensional");
            const double v = PyFloat_AsDouble(item.ptr());
            // -1.0 is both a legitimate value and PyFloat_AsDouble's error return, so only the
            // pending Python exception tells the two apart. Testing the value first keeps the
            // error lookup off the usual path.
            if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            out.push_back(v);
        }
        return out;
    }
    const auto a = Float64Array::ensure(obj);
    if (!a) throw py::error_already_set();
    // A bare number converts to an array of 0 dimensions and is refused here too; arguments that
    // may be a single number go through per_quote instead.
    if (a.ndim() != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, got " +
                              std::to_string(a.ndim()) + " dimensions");
    // The accessor applies the array's stride, so a view such as a[::2] is read correctly. The
    // values end up in contiguous C++ memory, which a fit can read without the interpreter lock.
    auto v = a.unchecked<1>();
    std::vector<double> out(static_cast<std::size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) out[static_cast<std::size_t>(i)] = v(i);
    return out;
}

// None becomes an empty vector, so from here on empty stands for "not given" and an explicitly
// empty sequence means the same. fixed_of relies on this when it tests whether x0 was supplied.
std::vector<double> optional_vector(py::handle a, const char* name) {
    return a.is_none() ? std::vector<double>{} : vector_of(a, name);
}

// Parameter and result types as the signature (and the stub) shows them; the parameters accept
// any object and are converted by vector_of.
using ArrayLike = py::typing::Union<Float64Array>;
using OptionalArrayLike = py::typing::Optional<Float64Array>;
using OptionalBounds = py::typing::Optional<py::typing::Tuple<Float64Array, Float64Array>>;
using FitResult = py::typing::Dict<py::str, py::typing::Union<py::float_, py::int_, py::str>>;

// With K of shape (5,), T of shape (3, 1) and the rest plain numbers, the result has shape (3, 5)
// and the lambda runs 15 times.
Result sabr_implied_vol_array(Float64Array F, Float64Array K, Float64Array T, Float64Array alpha,
                              Float64Array beta, Float64Array rho, Float64Array nu) {
    // The operands, their names and the indices v[0] to v[6] share one order. The names serve only
    // the error message for shapes that do not broadcast, so a swapped pair of operands would
    // still compile and run.
    return broadcast_apply<7>({F, K, T, alpha, beta, rho, nu},
                              {"F", "K", "T", "alpha", "beta", "rho", "nu"},
                              [](const std::array<double, 7>& v) {
                                  return cpp_core::sabr_implied_vol_hagan(v[0], v[1], v[2], v[3],
                                                                          v[4], v[5], v[6]);
                              });
}

// Both calibrations build their options here, so they share the lower limit on max_iterations. The
// other options keep the defaults of CalibrationOptions.
cpp_core::CalibrationOptions options_of(int max_iterations) {
    if (max_iterations < 1) throw py::value_error("max_iterations must be at least 1");
    cpp_core::CalibrationOptions options;
    options.max_iterations = max_iterations;
    return options;
}

// All argument conversion comes before the fit, because it needs the interpreter lock and may
// raise Python exceptions. The result dict is filled only once the fit has returned.
FitResult sabr_calibrate(double F, ArrayLike K, double T, ArrayLike vols, double beta,
                         OptionalArrayLike x0, OptionalArrayLike weights, int max_iterations) {
    const std::vector<double> k = vector_of(K, "K");
    const std::vector<double> v = vector_of(vols, "vols");
    const std::vector<double> start = optional_vector(x0, "x0");
    const std::vector<double> w = optional_vector(weights, "weights");
    const cpp_core::CalibrationOptions options = options_of(max_iterations);
    // The lambda captures by reference, which holds because the vectors are locals that outlive
    // the call. It reads only C++ copies and no Python object, as it must while the lock is
    // released.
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

// The error convention is that of vector_of: -1.0 counts as a failure only when a Python exception
// is pending.
double number_of(py::handle obj) {
    const double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// A per-quote argument: a number (every quote) or a sequence of m numbers.
std::vector<double> per_quote(py::handle obj, std::size_t m, const char* name) {
    // A zero-dimensional array counts as a number, since vector_of would refuse it for not being
    // one-dimensional. With m = 3, 0.02 becomes {0.02, 0.02, 0.02}.
    if (PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()) ||
        (py::isinstance<py::array>(obj) && py::reinterpret_borrow<py::array>(obj).ndim() == 0)) {
        return std::vector<double>(m, number_of(obj));
    }
    std::vector<double> v = vector_of(obj, name);
    // A sequence of length 1 is not stretched: [0.02] for 3 quotes raises, unlike in the broadcast
    // functions.
    if (v.size() != m)
        throw py::value_error(std::string(name) + " must be a number or hold one value per quote (" +
                              std::to_string(m) + "), got " + std::to_string(v.size()));
    return v;
}

// Option types: 'call'/'put', or numbers where a negative value is a put (one or per quote).
std::vector<cpp_core::HestonPayoff> payoffs_of(py::handle obj, std::size_t m) {
    // The match is exact and case-sensitive, so 'Call' or 'c' raises.
    auto of_string = [](const std::string& s) {
        if (s == "call") return cpp_core::HestonPayoff::Call;
        if (s == "put") return cpp_core::HestonPayoff::Put;
        throw py::value_error("flag must be 'call', 'put' or a number, got '" + s + "'");
    };
    std::vector<cpp_core::HestonPayoff> out;
    // The braces select the (count, value) constructor, because a size_t does not convert to the
    // scoped enum and so cannot be a list element. The result is m copies of one payoff.
    if (py::isinstance<py::str>(obj)) return {m, of_string(py::cast<std::string>(obj))};
    // The first item decides whether the sequence is read as strings. The m > 0 test comes before
    // the [0] lookup so that an empty sequence is never indexed.
    if ((PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) && py::len(obj) == m &&
        m > 0 && py::isinstance<py::str>(py::reinterpret_borrow<py::sequence>(obj)[0])) {
        for (py::handle item : py::reinterpret_borrow<py::sequence>(obj)) {
            if (!py::isinstance<py::str>(item)) throw py::value_error("flag mixes strings and numbers");
            out.push_back(of_string(py::cast<std::string>(item)));
        }
        return out;
    }
    // Only the sign matters: with three quotes, [1, -1, 0] gives call, put, call.
    for (double v : per_quote(obj, m, "flag"))
        out.push_back(v < 0 ? cpp_core::HestonPayoff::Put : cpp_core::HestonPayoff::Call);
    return out;
}

// Turns the text into the enum before the fit starts, so a misspelt objective raises at once.
cpp_core::HestonObjective objective_of(const std::string& s) {
    if (s == "price") return cpp_core::HestonObjective::Price;
    if (s == "implied_vol") return cpp_core::HestonObjective::ImpliedVolatility;
    throw py::value_error("objective must be 'price' or 'implied_vol', got '" + s + "'");
}

// The position in this table is the parameter's slot in both the fixed array and x0. Reordering
// the names would silently pair them with the wrong values.
constexpr const char* HESTON_NAMES[5] = {"V0", "kappa", "theta", "sigma", "rho"};

// Returns the slot in HESTON_NAMES, for example 2 for 'theta'. The comparison is case-sensitive,
// so 'v0' is unknown.
int heston_parameter_index(const std::string& name) {
    for (int j = 0; j < 5; ++j)
        if (name == HESTON_NAMES[j]) return j;
    throw py::value_error("fixed names an unknown parameter '" + name +
                          "' (V0, kappa, theta, sigma or rho)");
}

// fixed: a dict {name: value}, or a sequence of names held at their x0 values.
std::array<double, 5> fixed_of(py::handle obj, const std::vector<double>& start) {
    // NaN marks a parameter that is not held, so each slot starts that way and only named ones are
    // overwritten. {'rho': -0.7} gives {NaN, NaN, NaN, NaN, -0.7}.
    std::array<double, 5> fixed;
    fixed.fill(std::numeric_limits<double>::quiet_NaN());
    if (obj.is_none()) return fixed;
    if (py::isinstance<py::dict>(obj)) {
        for (auto item : py::reinterpret_borrow<py::dict>(obj)) {
            // Keys are turned into text first, so a key that is not a string, such as 5, fails as
            // the unknown parameter '5' rather than as a cast error.
            const int j = heston_parameter_index(py::cast<std::string>(py::str(item.first)));
            fixed[static_cast<std::size_t>(j)] = number_of(item.second);
        }
        return fixed;
    }
    // A string is itself iterable: without this test 'rho' would be walked as the names 'r', 'h'
    // and 'o' and give a misleading error.
    if (py::isinstance<py::str>(obj))
        throw py::value_error("fixed must be a dict {name: value} or a sequence of names");
    for (py::handle item : obj) {
        const int j = heston_parameter_index(py::cast<std::string>(py::str(item)));
        // Checked inside the loop, so an empty sequence of names is accepted without x0. The dict
        // form brings its own values and never gets here.
        if (start.empty())
            throw py::value_error("fixed names parameters to hold at their x0 values: give x0 "
                                  "too, or pass fixed as a dict {name: value}");
        fixed[static_cast<std::size_t>(j)] = start[static_cast<std::size_t>(j)];
    }
    return fixed;
}

// Allocates a NumPy array and therefore needs the interpreter lock. The new array is contiguous,
// so a flat copy fills it.
py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

using FlagLike = py::typing::Union<py::str, Float64Array>;
using FixedLike = py::typing::Optional<
    py::typing::Union<py::typing::Dict<py::str, py::float_>, py::typing::Iterable<py::str>>>;
using HestonFitResult = py::typing::Dict<py::str, py::object>;

// Gathers quotes and settings into plain C++ structures, runs the fit on them, then builds the
// dict.
HestonFitResult heston_calibrate(double S, ArrayLike K, ArrayLike T, ArrayLike r,
                                 ArrayLike prices, OptionalArrayLike x0, OptionalArrayLike weights,
                                 OptionalBounds bounds, int max_iterations, ArrayLike q,
                                 FlagLike flag, const std::string& objective, FixedLike fixed) {
    cpp_core::HestonQuotes quotes;
    quotes.S = S;
    quotes.K = vector_of(K, "K");
    quotes.T = vector_of(T, "T");
    quotes.prices = vector_of(prices, "prices");
    // K sets the number of quotes, so it has to be read before r, q and flag, which are expanded
    // to or checked against this count.
    const std::size_t m = quotes.K.size();
    quotes.r = per_quote(r, m, "r");
    quotes.q = per_quote(q, m, "q");
    quotes.payoff = payoffs_of(flag, m);
    cpp_core::HestonFitSettings settings;
    settings.objective = objective_of(objective);
    settings.x0 = optional_vector(x0, "x0");
    settings.weights = optional_vector(weights, "weights");
    if (!bounds.is_none()) {
        // The length is asked for only once the object is known to be a list or tuple. A 2 by 5
        // NumPy array is therefore refused, while a pair of arrays is accepted.
        if (!(PyList_Check(bounds.ptr()) || PyTuple_Check(bounds.ptr())) || py::len(bounds) != 2)
            throw py::value_error("bounds must be a pair (lower, upper) of sequences of 5");
        settings.lower = vector_of(bounds[py::int_(0)], "bounds[0]");
        settings.upper = vector_of(bounds[py::int_(1)], "bounds[1]");
    }
    // Must follow the assignment of settings.x0, because names given without values take theirs
    // from it.
    settings.fixed = fixed_of(fixed, settings.x0);
    settings.options = options_of(max_iterations);
    const cpp_core::HestonFit fit = call_interruptible([&](cpp_core::StopToken stop) {
        return cpp_core::heston_fit(quotes, settings, stop);
    });
    HestonFitResult out;
    out["V0"] = fit.V0;
    out["kappa"] = fit.kappa;
    out["theta"] = fit.theta;
    out["sigma"] = fit.sigma;
    out["rho"] = fit.rho;
    out["rmse"] = fit.rmse;
    out["price_rmse"] = fit.price_rmse;
    out["iv_rmse"] = fit.iv_rmse;
    out["iterations"] = fit.iterations;
    // 'poor fit' replaces only 'converged'. A fit that stopped for another reason keeps that
    // status even when poor_fit is set, so the caller still learns why it ended.
    const bool poor = fit.poor_fit && fit.status == cpp_core::CalibrationStatus::Converged;
    out["status"] = poor ? "poor fit" : cpp_core::calibration_status_name(fit.status);
    // These are model prices under either objective, although the key says values.
    out["model_values"] = to_array(fit.model_prices);
    out["errors"] = to_array(fit.errors);
    out["iv_errors"] = to_array(fit.iv_errors);
    return out;
}

}  // namespace

// The py::arg lists must follow the parameter order of the C++ functions, since pybind11 pairs
// them by position. The names are also the Python keywords, so renaming one breaks callers that
// use it.
void register_calibration_functions(py::module_& m) {
    m.def("sabr_implied_vol_array", &sabr_implied_vol_array,
          "SABR implied volatility (Hagan 2002) over broadcast arrays; element by element equal "
          "to sabr_implied_vol_hagan",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("alpha"), py::arg("beta"),
          py::arg("rho"), py::arg("nu"));
    // The None defaults reach optional_vector and become empty vectors. The limit of 200
    // iterations is set only here, as the C++ function has no default of its own.
    m.def("sabr_calibrate", &sabr_calibrate,
          "Fit SABR alpha, rho, nu (beta given) to one expiry's Black volatilities by "
          "Levenberg-Marquardt with the exact derivatives of Hagan's formula. Returns a dict "
          "with alpha, rho, nu, rmse (weighted RMS volatility error), iterations and status "
          "('converged', 'max_iterations' or 'no_progress').",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("vols"), py::arg("beta"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("max_iterations") = 200);
    // Arguments after py::kw_only() can be passed by keyword only. The defaults take the same
    // route as user input: q = 0.0 is repeated for each quote by per_quote, and flag = 'call' by
    // the string case of payoffs_of.
    m.def("heston_calibrate", &heston_calibrate,
          "Fit Heston V0, kappa, theta, sigma, rho to European option prices (quotes K[i], T[i] "
          "in years, discounted prices[i]; spot S, rate r and dividend yield q, each a number or "
          "one per quote; flag 'call'/'put' or numbers, negative for a put) by "
          "Levenberg-Marquardt with the analytic price gradient, minimising price errors "
          "(objective='price') or Black implied-volatility errors (objective='implied_vol', "
          "QuantLib's HestonModelHelper default). fixed holds parameters: a dict {name: value} "
          "or names held at their x0 values. Raises ValueError for maturities above 100 years "
          "(days were probably meant) and for a quote outside the no-arbitrage bounds, naming "
          "it. Returns a dict with the five parameters, rmse (weighted RMS error of the "
          "objective), price_rmse, iv_rmse, iterations, status ('converged', 'poor fit' when "
          "the RMS volatility error exceeds both 0.02 and 5% of the RMS market volatility, "
          "'max_iterations' or 'no_progress'), and per quote model_values, errors (model - "
          "market price) and iv_errors (model - market volatility, NaN where none).",
          py::arg("S"), py::arg("K"), py::arg("T"), py::arg("r"), py::arg("prices"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("bounds") = py::none(), py::arg("max_iterations") = 200, py::kw_only(),
          py::arg("q") = 0.0, py::arg("flag") = "call", py::arg("objective") = "price",
          py::arg("fixed") = py::none());
}

}  // namespace cpp_core_bindings

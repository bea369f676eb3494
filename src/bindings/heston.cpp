// The Heston model for Python: the call price (scalar, and over NumPy-broadcast arguments), the
// call or put with a dividend yield (scalar and broadcast), and the calibration to a surface of
// calls and puts.
//
// heston_call_price_array gathers the broadcast elements in the result's order, a block at a time,
// and prices them grouped by strike slice (heston_call_prices_by_slice), so that strikes sharing T, r and the
// parameters share the quadrature rule and the characteristic function; element i equals
// heston_call_price for the same numbers bit for bit. The calibration's arguments are checked
// and copied here (calibration_arguments.h); the fit runs with the interpreter lock released
// and answers Ctrl-C through the signal poller.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "heston.h"
#include "heston/calibration.h"
#include "heston/carry.h"

#include "broadcast.h"
#include "calibration_arguments.h"
#include "interrupt.h"
#include "registration.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

// Broadcast elements gathered and priced per block (the slice grouping's own block size): the
// working memory, 72 bytes a gathered element twice over (columns and rows), is that of one
// block whatever the size of the result.
constexpr Index HESTON_GATHER_BLOCK = Index{1} << 16;

// Operand k keeps its position throughout: the k-th array of the first list, the k-th name of the
// second, columns[k] in the block and elems[i][k] in the row. The two lists must therefore stay in
// the same order, or an argument would be priced, or named in an error, as another one.
Result heston_call_price_array(Float64Array S, Float64Array K, Float64Array T, Float64Array r,
                               Float64Array V0, Float64Array kappa, Float64Array theta,
                               Float64Array sigma, Float64Array rho) {
    constexpr std::size_t N = cpp_core::HESTON_CALL_OPERANDS;
    return run_unlocked<N>(
        {S, K, T, r, V0, kappa, theta, sigma, rho},
        {"S", "K", "T", "r", "V0", "kappa", "theta", "sigma", "rho"},
        [](const BroadcastLoop<N>& plan, double* dst, const cpp_core::StopToken& stop) {
            // Declared outside the lambda so that one buffer serves every block: once it has grown
            // to the largest block, a later resize to the same or a smaller count allocates
            // nothing.
            std::vector<cpp_core::HestonCallArguments> elems;
            const auto price_block = [&](const std::array<const double*, N>& columns,
                                         std::size_t n, double* out) {
                elems.resize(n);
                // Turns columns into rows: the broadcast hands over one array per operand, while
                // the slice pricer takes one record per element. With n = 2, the strikes
                // columns[1] = {90, 110} land in elems[0][1] and elems[1][1].
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t k = 0; k < N; ++k) elems[i][k] = columns[k][i];
                cpp_core::heston_call_prices_by_slice(elems.data(), n, out, stop);
            };
            // The lambda's type is spelled out only because the block size comes after it in the
            // template argument list and cannot be given without it.
            run_broadcast_batches<N, decltype(price_block), HESTON_GATHER_BLOCK>(plan, dst,
                                                                                 price_block, stop);
        });
}

// Gathers like heston_call_price_array, with two more operands: q sits at index 4, which moves V0
// and the parameters after it up by one, and flag comes last. The flag travels as a plain number
// in its column; no HestonPayoff is made from it here.
Result heston_price_array(Float64Array S, Float64Array K, Float64Array T, Float64Array r,
                          Float64Array q, Float64Array V0, Float64Array kappa, Float64Array theta,
                          Float64Array sigma, Float64Array rho, Float64Array flag) {
    constexpr std::size_t N = cpp_core::HESTON_OPERANDS;
    return run_unlocked<N>(
        {S, K, T, r, q, V0, kappa, theta, sigma, rho, flag},
        {"S", "K", "T", "r", "q", "V0", "kappa", "theta", "sigma", "rho", "flag"},
        [](const BroadcastLoop<N>& plan, double* dst, const cpp_core::StopToken& stop) {
            std::vector<cpp_core::HestonArguments> elems;
            const auto price_block = [&](const std::array<const double*, N>& columns,
                                         std::size_t n, double* out) {
                elems.resize(n);
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t k = 0; k < N; ++k) elems[i][k] = columns[k][i];
                cpp_core::heston_prices_by_slice(elems.data(), n, out, stop);
            };
            run_broadcast_batches<N, decltype(price_block), HESTON_GATHER_BLOCK>(plan, dst,
                                                                                 price_block, stop);
        });
}

double heston_price(double S, double K, double T, double r, double q, double V0, double kappa,
                    double theta, double sigma, double rho, double flag) {
    // The comparison makes only numbers below zero a put: -1 gives a put, while 0, -0.0 and NaN
    // give a call, since each of them fails flag < 0.
    return cpp_core::heston_price(S, K, T, r, q, V0, kappa, theta, sigma, rho,
                                  flag < 0 ? cpp_core::HestonPayoff::Put : cpp_core::HestonPayoff::Call);
}

// PyFloat_AsDouble reports failure by returning -1.0, which is also a valid value, so the error
// indicator decides: a genuine -1.0 is returned, and a failed conversion throws the Python
// exception already set.
double number_of(py::handle obj) {
    const double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// A per-quote argument: a number (every quote) or a sequence of m numbers.
std::vector<double> per_quote(py::handle obj, std::size_t m, const char* name) {
    // Python floats (numpy.float64 is a subclass), ints (bool is a subclass) and zero-dimensional
    // arrays count as one number. They have to be caught before vector_of, which accepts
    // one-dimensional input only.
    if (PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()) ||
        (py::isinstance<py::array>(obj) && py::reinterpret_borrow<py::array>(obj).ndim() == 0)) {
        // The number is converted once and repeated: 0.03 with m = 3 becomes {0.03, 0.03, 0.03},
        // and m = 0 gives an empty vector.
        return std::vector<double>(m, number_of(obj));
    }
    std::vector<double> v = vector_of(obj, name);
    // A sequence of length one is not stretched: [0.03] for three quotes raises, where the bare
    // number 0.03 would be accepted.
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
    // These braces mean m copies of one payoff, not a list of two items: a size_t does not convert
    // to the enum, so the initializer-list constructor is ruled out and the (count, value) one is
    // chosen.
    if (py::isinstance<py::str>(obj)) return {m, of_string(py::cast<std::string>(obj))};
    if (py::isinstance<py::array>(obj)) {  // an array of strings: as the list of its items
        const char kind = py::reinterpret_borrow<py::array>(obj).dtype().kind();
        // tolist() turns the items into Python objects for the branches below. A zero-dimensional
        // string array comes back as a plain str, which the recursive call takes in its first
        // branch. Arrays of numeric kinds skip this and go to per_quote.
        if (kind == 'U' || kind == 'S' || kind == 'O') return payoffs_of(obj.attr("tolist")(), m);
    }
    // The first item decides whether the sequence is read as strings. The test m > 0 has to come
    // before [0], because an empty sequence with m = 0 would pass the length test and has no first
    // item.
    if ((PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) && py::len(obj) == m &&
        m > 0 && py::isinstance<py::str>(py::reinterpret_borrow<py::sequence>(obj)[0])) {
        for (py::handle item : py::reinterpret_borrow<py::sequence>(obj)) {
            if (!py::isinstance<py::str>(item)) throw py::value_error("flag mixes strings and numbers");
            out.push_back(of_string(py::cast<std::string>(item)));
        }
        return out;
    }
    // The sign rule of heston_price again, per quote: [1, -1, 0] gives Call, Put, Call, and a
    // single number applies to all m quotes.
    for (double v : per_quote(obj, m, "flag"))
        out.push_back(v < 0 ? cpp_core::HestonPayoff::Put : cpp_core::HestonPayoff::Call);
    return out;
}

// Exact match, called while the arguments are still being converted, so a misspelt objective
// raises before any fitting starts.
cpp_core::HestonObjective objective_of(const std::string& s) {
    if (s == "price") return cpp_core::HestonObjective::Price;
    if (s == "implied_vol") return cpp_core::HestonObjective::ImpliedVolatility;
    throw py::value_error("objective must be 'price' or 'implied_vol', got '" + s + "'");
}

// The order is a layout, not just a list: the index of a name here is its position in the fixed
// array and in x0, so reordering the names would hold the wrong parameter.
constexpr const char* HESTON_NAMES[5] = {"V0", "kappa", "theta", "sigma", "rho"};

int heston_parameter_index(const std::string& name) {
    for (int j = 0; j < 5; ++j)
        if (name == HESTON_NAMES[j]) return j;
    throw py::value_error("fixed names an unknown parameter '" + name +
                          "' (V0, kappa, theta, sigma or rho)");
}

// fixed: a dict {name: value}, or a sequence of names held at their x0 values.
std::array<double, 5> fixed_of(py::handle obj, const std::vector<double>& start) {
    std::array<double, 5> fixed;
    // NaN marks a parameter that the caller does not hold. The dict {'kappa': 1.5} yields {NaN,
    // 1.5, NaN, NaN, NaN}, and None leaves all five NaN.
    fixed.fill(std::numeric_limits<double>::quiet_NaN());
    if (obj.is_none()) return fixed;
    if (py::isinstance<py::dict>(obj)) {
        // A list of (name, value) pairs that holds every item: a value's __float__ may change
        // the caller's dict.
        for (py::handle pair : py::list(obj.attr("items")())) {
            const py::tuple item = py::reinterpret_borrow<py::tuple>(pair);
            const int j = heston_parameter_index(py::cast<std::string>(py::str(item[0])));
            fixed[static_cast<std::size_t>(j)] = number_of(item[1]);
        }
        return fixed;
    }
    // A str is itself iterable: without this test 'rho' would be split into 'r', 'h', 'o' and
    // reported as an unknown parameter 'r'.
    if (py::isinstance<py::str>(obj))
        throw py::value_error("fixed must be a dict {name: value} or a sequence of names");
    for (py::handle item : py::tuple(py::reinterpret_borrow<py::object>(obj))) {  // holds each name
        const int j = heston_parameter_index(py::cast<std::string>(py::str(item)));
        // Checked inside the loop, so an empty sequence of names is accepted without x0: there is
        // nothing to look up.
        if (start.empty())
            throw py::value_error("fixed names parameters to hold at their x0 values: give x0 "
                                  "too, or pass fixed as a dict {name: value}");
        fixed[static_cast<std::size_t>(j)] = start[static_cast<std::size_t>(j)];
    }
    return fixed;
}

using FlagLike = py::typing::Union<py::str, Float64Array>;
using FixedLike = py::typing::Optional<
    py::typing::Union<py::typing::Dict<py::str, py::float_>, py::typing::Iterable<py::str>>>;
using HestonFitResult = py::typing::Dict<py::str, py::object>;

// Works in three stages: every Python argument is converted to C++ values while the lock is held,
// heston_fit runs on those values alone, and the result dict is built once the lock is held again.
// Conversion errors therefore surface before the fit begins.
HestonFitResult heston_calibrate(double S, ArrayLike K, ArrayLike T, ArrayLike r,
                                 ArrayLike prices, OptionalArrayLike x0, OptionalArrayLike weights,
                                 OptionalBounds bounds, int max_iterations, ArrayLike q,
                                 FlagLike flag, const std::string& objective, FixedLike fixed) {
    cpp_core::HestonQuotes quotes;
    quotes.S = S;
    quotes.K = vector_of(K, "K");
    quotes.T = vector_of(T, "T");
    quotes.prices = vector_of(prices, "prices");
    // K sets the number of quotes: r, q and flag are expanded to this length or checked against
    // it, so K has to be read before them.
    const std::size_t m = quotes.K.size();
    quotes.r = per_quote(r, m, "r");
    quotes.q = per_quote(q, m, "q");
    quotes.payoff = payoffs_of(flag, m);
    cpp_core::HestonFitSettings settings;
    settings.objective = objective_of(objective);
    // None becomes an empty vector, which is how an omitted x0 or omitted weights are passed on.
    // fixed_of relies on the same convention to tell that no x0 was given.
    settings.x0 = optional_vector(x0, "x0");
    settings.weights = optional_vector(weights, "weights");
    if (!bounds.is_none()) {
        // The type is tested before the length, so an object without a length gets this message
        // and not an error from len(). When bounds is None, lower and upper are left as the
        // settings were constructed.
        if (!(PyList_Check(bounds.ptr()) || PyTuple_Check(bounds.ptr())) || py::len(bounds) != 2)
            throw py::value_error("bounds must be a pair (lower, upper) of sequences of 5");
        settings.lower = vector_of(bounds[py::int_(0)], "bounds[0]");
        settings.upper = vector_of(bounds[py::int_(1)], "bounds[1]");
    }
    // Must follow the x0 conversion above: names given without values take theirs from
    // settings.x0.
    settings.fixed = fixed_of(fixed, settings.x0);
    settings.options = options_of(max_iterations);
    // The lambda borrows quotes and settings by reference; both are locals that outlive the call,
    // and it touches no Python object, as code running without the lock must not.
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
    // Only a converged fit can be relabelled: one that stopped for another reason keeps that
    // status even if poor_fit is set, so the caller still learns why it stopped.
    const bool poor = fit.poor_fit && fit.status == cpp_core::CalibrationStatus::Converged;
    out["status"] = poor ? "poor fit" : cpp_core::calibration_status_name(fit.status);
    // Filled from the model prices under either objective; with 'implied_vol' the volatility
    // differences are found in iv_errors.
    out["model_values"] = array_of(fit.model_prices);
    out["errors"] = array_of(fit.errors);
    out["iv_errors"] = array_of(fit.iv_errors);
    return out;
}

}  // namespace

void register_heston(py::module_& m) {
    // The trailing pos_only makes all nine arguments positional: their names show in the signature
    // but cannot be used as keywords.
    m.def("heston_call_price", &cpp_core::heston_call_price_cpp, "Heston Pricing (Trapezoidal)",
          py::arg("S"), py::arg("K"), py::arg("T"), py::arg("r"), py::arg("V0"), py::arg("kappa"),
          py::arg("theta"), py::arg("sigma"), py::arg("rho"), py::pos_only());
    // none(false) makes pybind11 refuse None for an array argument; NumPy's conversion to float64
    // would otherwise turn it into NaN.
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
    // Unlike the scalar function, flag has no default here and must be passed, be it as a single
    // number that broadcasts.
    m.def("heston_price_array", &heston_price_array,
          "heston_price over broadcast arrays (strikes sharing T, r, q and the parameters share "
          "the characteristic function); element by element equal to heston_price",
          py::arg("S").none(false), py::arg("K").none(false), py::arg("T").none(false),
          py::arg("r").none(false), py::arg("q").none(false), py::arg("V0").none(false),
          py::arg("kappa").none(false), py::arg("theta").none(false),
          py::arg("sigma").none(false), py::arg("rho").none(false), py::arg("flag").none(false));
    // The py::arg entries must follow the C++ parameter order. Those after kw_only (q, flag,
    // objective, fixed) can be given by keyword only. The defaults pass through the same
    // converters as a caller's values: q = 0.0 is repeated for every quote, and 'call' takes the
    // string branch of payoffs_of.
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

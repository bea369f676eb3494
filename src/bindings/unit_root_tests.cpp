// The unit-root tests in the conventions of statsmodels and arch: adf_test (lag search on the
// common sample, refit of the chosen count on its longest sample), kpss_test (nlags "auto",
// "legacy" or a count) and their panel forms, which trim each series' leading and trailing NaN.
//
// Options are decoded and checked here, once per call, with errors that name the argument; the
// numerics run with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "unitroot.h"
#include "unitroot/adf_test.h"
#include "unitroot/kpss_bandwidth.h"

#include "interrupt.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

using Float64Array = py::array_t<double, py::array::forcecast>;
using Column = py::array_t<double>;
using ScalarResult = std::map<std::string, double>;
using PanelResult = std::map<std::string, Column>;
// Stands for a result that could not be computed. kpss_statistic and both panel functions write it
// in place of a number, so callers test it with isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Status of a panel series.
constexpr double SERIES_TESTED = 0.0;
// A gap takes precedence over shortness: a series with both gets 1.
constexpr double SERIES_INTERIOR_GAP = 1.0;  // a NaN between its first and last value
constexpr double SERIES_TOO_SHORT = 2.0;     // too few values for the test or its max_lag

// The match is exact and case-sensitive, and an unknown string raises. That differs from
// decode_regression in time_series_options.h, where an unknown string means no deterministic term.
cpp_core::TrendOrder decode_trend(const std::string& regression) {
    if (regression == "c") return cpp_core::TrendOrder::Constant;
    if (regression == "ct") return cpp_core::TrendOrder::Linear;
    if (regression == "ctt") return cpp_core::TrendOrder::Quadratic;
    if (regression == "n") return cpp_core::TrendOrder::None;
    throw py::value_error("regression must be one of 'c', 'ct', 'ctt', 'n', got '" + regression + "'");
}

// A narrower set than decode_trend: 'ctt' and 'n' are valid for the ADF test but raise here.
cpp_core::Deterministic decode_kpss_regression(const std::string& regression) {
    if (regression == "c") return cpp_core::Deterministic::Constant;
    if (regression == "ct") return cpp_core::Deterministic::ConstantTrend;
    throw py::value_error("regression must be one of 'c', 'ct', got '" + regression + "'");
}

// An empty optional (Python's None) selects Fixed, so max_lag itself is used without a search.
// Spelling is compared in lower case, so 'AIC' and 'aic' are equal, while the error quotes the
// caller's own text.
cpp_core::LagCriterion decode_autolag(const std::optional<std::string>& autolag) {
    if (!autolag) return cpp_core::LagCriterion::Fixed;
    std::string lower = *autolag;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of non-ASCII text have where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "aic") return cpp_core::LagCriterion::Aic;
    if (lower == "bic") return cpp_core::LagCriterion::Bic;
    if (lower == "t-stat") return cpp_core::LagCriterion::TStat;
    throw py::value_error("autolag must be 'AIC', 'BIC', 't-stat' or None, got '" + *autolag + "'");
}

// The result points into the array's memory, so the array has to outlive it. The test functions
// take the array by value, which holds a reference for the whole call. `name` serves the error
// text alone.
cpp_core::StridedSeries series_view(const Float64Array& a, const char* name) {
    if (a.ndim() != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, got " +
                              std::to_string(a.ndim()) + " dimensions");
    // The stride is in bytes and need not be 8: for doubles, y[::2] has stride 16 and y[::-1] has
    // stride -8, with data() at its first logical element. Neither needs a contiguous copy.
    return cpp_core::StridedSeries(a.data(), a.shape(0), a.strides(0));
}

// The reverse of decode_trend, quotes included, for error messages. Quadratic takes the default
// branch, so every path returns a string.
std::string regression_text(cpp_core::TrendOrder trend) {
    switch (trend) {
        case cpp_core::TrendOrder::None: return "'n'";
        case cpp_core::TrendOrder::Constant: return "'c'";
        case cpp_core::TrendOrder::Linear: return "'ct'";
        default: return "'ctt'";
    }
}

// The max_lag of a series of n points: the given one, checked against the largest the sample
// carries, or Schwert's rule.
std::ptrdiff_t checked_max_lag(std::optional<int> max_lag, std::ptrdiff_t n, cpp_core::TrendOrder trend) {
    // Checked before max_lag is looked at: a negative bound means that not even zero lags fit, so
    // a short series raises that error whatever max_lag was given.
    const std::ptrdiff_t largest = cpp_core::adf_largest_lag(n, trend);
    if (largest < 0)
        throw py::value_error("a series of " + std::to_string(n) +
                              " observations is too short for the ADF regression with regression=" +
                              regression_text(trend));
    // The default is returned without a comparison with `largest`, as the cap belongs to the rule
    // itself (see the adf_test docstring).
    if (!max_lag) return cpp_core::adf_default_max_lag(n, trend);
    if (*max_lag < 0) throw py::value_error("max_lag must be >= 0, got " + std::to_string(*max_lag));
    // By the formula in the message, n = 20 with 'c' (one term) gives 10 - 1 - 1 = 8: max_lag=8
    // passes and 9 raises.
    if (*max_lag > largest)
        throw py::value_error("max_lag=" + std::to_string(*max_lag) + " is too large for " +
                              std::to_string(n) + " observations with regression=" +
                              regression_text(trend) + ": the largest usable max_lag is " +
                              std::to_string(largest) + " (n // 2 - deterministic terms - 1)");
    return *max_lag;
}

// The lag count of the KPSS long-run variance for a series of n points given as "legacy"
// (Schwert's rule) or a count in [0, n). ("auto", Hobijn et al., passes over the series and is
// computed where Ctrl-C is answered, with the statistic.)
std::ptrdiff_t kpss_lag_count(const py::object& nlags, const cpp_core::StridedSeries& y, bool check) {
    const std::ptrdiff_t n = y.size;
    // "auto" must be handled by the caller first; here it would fall through to the error like an
    // unknown word.
    if (py::isinstance<py::str>(nlags)) {
        const std::string rule = nlags.cast<std::string>();
        // The cap matters for short series: with n = 3 the rule gives ceil(12 * 0.03^(1/4)) = 5,
        // but only lags up to 2 have a pair of points, so 2 is returned.
        if (rule == "legacy") return std::min(cpp_core::schwert_lag_count(n), n - 1);
        throw py::value_error("nlags must be 'auto', 'legacy' or an integer, got '" + rule + "'");
    }
    const auto count = nlags.cast<std::ptrdiff_t>();
    // Lag n - 1 still pairs the first point with the last, and lag n pairs nothing: for n = 50, 49
    // is accepted and 50 raises. With `check` false the count is returned as given.
    if (check && (count < 0 || count >= n))
        throw py::value_error("nlags must be in [0, " + std::to_string(n) +
                              ") (the number of observations), got " + std::to_string(count));
    return count;
}

// Settles the type only; whether a string is a known rule, or a count is in range, is decided
// later by the callers. A NumPy integer scalar is no Python int and raises too.
void check_nlags_type(const py::object& nlags) {
    if (py::isinstance<py::str>(nlags)) return;
    // bool is tested first because Python's bool is a subclass of int: without it, nlags=True
    // would pass as one lag.
    if (py::isinstance<py::bool_>(nlags) || !py::isinstance<py::int_>(nlags))
        throw py::type_error("nlags must be 'auto', 'legacy' or an integer, got " +
                             std::string(py::str(py::type::of(nlags).attr("__name__"))));
}

// kpss_test raises below this length, while kpss_test_panel marks the series as too short. The
// error text in kpss_test spells the number out, so change both together.
constexpr std::ptrdiff_t KPSS_MIN_OBSERVATIONS = 3;

// KPSS statistic with `lags` lags; NaN when not finite (no variation) or lags < 0.
double kpss_statistic(const cpp_core::StridedSeries& y, cpp_core::Deterministic regression,
                      std::ptrdiff_t lags, const cpp_core::StopToken& stop) {
    // A negative count is how the automatic rule reports that it found no usable lag count; it
    // must not go on as an explicit one.
    if (lags < 0) return NaN;
    cpp_core::KpssLags rule;
    // Explicit makes fast_kpss use this count instead of choosing its own by Schwert's rule. Of
    // its result only the statistic is kept.
    rule.rule = cpp_core::KpssLags::Rule::Explicit;
    rule.count = static_cast<int>(lags);
    const double stat = cpp_core::fast_kpss(y, regression, rule, stop).kpss_stat;
    return std::isfinite(stat) ? stat : NaN;
}

// Everything that can reject an argument runs before call_interruptible, so the numerics start
// with decoded values and a plain view and need no Python object.
ScalarResult adf_test(Float64Array y, std::optional<int> max_lag, std::string regression,
                      std::optional<std::string> autolag, bool refit) {
    const cpp_core::TrendOrder trend = decode_trend(regression);
    const cpp_core::LagCriterion criterion = decode_autolag(autolag);
    const cpp_core::StridedSeries view = series_view(y, "y");
    const std::ptrdiff_t lag = checked_max_lag(max_lag, view.size, trend);
    // The search compares lag counts on one common sample, which max_lag shortens. With n = 100
    // and max_lag = 8 that leaves 100 - 1 - 8 = 91 rows; if 2 lags are chosen, a refit can use 97.
    const cpp_core::AdfSample sample = refit ? cpp_core::AdfSample::Longest : cpp_core::AdfSample::Common;
    const cpp_core::AdfTestResult r = call_interruptible([&](cpp_core::StopToken stop) {
        return cpp_core::adf_test(view, static_cast<int>(lag), trend, criterion, sample, stop);
    });
    // Counts are converted to double because the map has one value type. max_lag is the resolved
    // value, so a caller who passed None sees which default was used.
    return {{"stat", r.stat},
            {"icbest", r.criterion},
            {"used_lag", static_cast<double>(r.used_lag)},
            {"nobs", static_cast<double>(r.nobs)},
            {"max_lag", static_cast<double>(lag)}};
}

ScalarResult kpss_test(Float64Array y, std::string regression, py::object nlags) {
    const cpp_core::Deterministic terms = decode_kpss_regression(regression);
    check_nlags_type(nlags);
    const cpp_core::StridedSeries view = series_view(y, "y");
    if (view.size < KPSS_MIN_OBSERVATIONS)
        throw py::value_error("the KPSS test needs at least 3 observations, got " +
                              std::to_string(view.size));
    // "auto" passes over the series (its autocovariances): computed with the statistic, where
    // Ctrl-C is answered.
    const bool automatic = py::isinstance<py::str>(nlags) && nlags.cast<std::string>() == "auto";
    // With "auto", -1 is a placeholder that the lambda below overwrites through its reference
    // capture. The other rules are resolved now, since reading nlags touches a Python object and
    // needs the interpreter lock.
    std::ptrdiff_t lags = automatic ? -1 : kpss_lag_count(nlags, view, true);
    const double stat = call_interruptible([&](cpp_core::StopToken stop) {
        if (automatic) lags = cpp_core::kpss_automatic_lags(view, terms, stop);
        return kpss_statistic(view, terms, lags, stop);
    });
    // Must follow the call above, which sets `lags` under "auto". If that rule gave a negative
    // count, it is reported as is beside a NaN stat.
    return {{"stat", stat}, {"lags", static_cast<double>(lags)}, {"nobs", static_cast<double>(view.size)}};
}

// ---- panels: one series per column (axis=0) or per row (axis=1) ----

struct Panel {
    // Strides are in bytes, hence the char pointer. The struct borrows the array's memory, so the
    // array must stay alive while it is used.
    const char* base;
    py::ssize_t count, length, series_stride, time_stride;
};

// `axis` is the one time runs along. A C-ordered (250, 4) array of doubles with axis=0 gives 4
// series of 250 points, series_stride 8 and time_stride 32; axis=1 swaps both pairs.
Panel panel_view(const Float64Array& Y, int axis) {
    if (Y.ndim() != 2)
        throw py::value_error("Y must be two-dimensional (one series per column or row), got " +
                              std::to_string(Y.ndim()) + " dimensions");
    // Has to precede the shape and stride lookups, which index with axis and 1 - axis. Negative
    // axes are refused here, unlike in unitroot.cpp.
    if (axis != 0 && axis != 1) throw py::value_error("axis must be 0 or 1, got " + std::to_string(axis));
    return {reinterpret_cast<const char*>(Y.data()), Y.shape(1 - axis), Y.shape(axis),
            Y.strides(1 - axis), Y.strides(axis)};
}

// Series i without its leading and trailing NaN; `gap` when a NaN remains inside.
struct Trimmed {
    cpp_core::StridedSeries series;
    py::ssize_t start;
    bool gap;
};

// For {NaN, 1, NaN, 2, NaN}, first = 1 and end = 4: the view has 3 points, start is 1 and gap is
// true. If all values are NaN, first reaches the end, the view is empty and gap stays false, so
// the series counts as too short. Infinities are not trimmed.
Trimmed trimmed_series(const Panel& p, py::ssize_t i) {
    const cpp_core::StridedSeries all(p.base + i * p.series_stride, p.length, p.time_stride);
    py::ssize_t first = 0, end = p.length;
    while (first < end && std::isnan(all[first])) ++first;
    while (end > first && std::isnan(all[end - 1])) --end;
    bool gap = false;
    for (py::ssize_t t = first; t < end && !gap; ++t) gap = std::isnan(all[t]);
    return {cpp_core::StridedSeries(p.base + i * p.series_stride + first * p.time_stride, end - first,
                                    p.time_stride),
            first, gap};
}

// Calls fill(dst, i, token) for each series, which writes entry i of the K columns. The position
// in `keys` is the index in `dst`, so the two must be kept in step. `fill` runs without the
// interpreter lock and must not touch Python objects.
template <std::size_t K, class Fill>
PanelResult run_panel(const Panel& panel, const std::array<const char*, K>& keys, Fill fill) {
    std::array<Column, K> columns;
    std::array<double*, K> dst{};
    for (std::size_t k = 0; k < K; ++k) {
        // The arrays are created and their raw pointers taken while the lock is held; the loop
        // then writes through the pointers alone.
        columns[k] = Column(panel.count);
        dst[k] = columns[k].mutable_data();
    }
    SignalPoller poller;
    {
        // The inner block ends the release before raise_if_interrupted, which needs the lock to
        // raise a Python exception.
        py::gil_scoped_release unlocked;
        const cpp_core::StopToken token = poller.token();
        // Interrupts are checked between series here, and inside a long one through the token.
        for (py::ssize_t i = 0; i < panel.count && !poller.interrupted(); ++i) fill(dst, i, token);
    }
    // Comes before the result is built, because after an interrupt the entries of the remaining
    // series have not been written.
    poller.raise_if_interrupted();
    PanelResult result;
    // The map sorts its keys, so the dict's order is alphabetical ('icbest' first), not that of
    // `keys`.
    for (std::size_t k = 0; k < K; ++k) result.emplace(keys[k], std::move(columns[k]));
    return result;
}

PanelResult adf_test_panel(Float64Array Y, std::optional<int> max_lag, std::string regression,
                           std::optional<std::string> autolag, bool refit, int axis) {
    const cpp_core::TrendOrder trend = decode_trend(regression);
    const cpp_core::LagCriterion criterion = decode_autolag(autolag);
    const Panel panel = panel_view(Y, axis);
    // A negative max_lag is wrong for every series and raises at once. One that is too large
    // depends on the series' trimmed length, so it becomes a status below and the other series
    // still get results.
    if (max_lag && *max_lag < 0)
        throw py::value_error("max_lag must be >= 0, got " + std::to_string(*max_lag));
    const cpp_core::AdfSample sample = refit ? cpp_core::AdfSample::Longest : cpp_core::AdfSample::Common;
    return run_panel<7>(
        panel, {"stat", "icbest", "used_lag", "nobs", "max_lag", "start", "status"},
        [&](const std::array<double*, 7>& dst, py::ssize_t i, const cpp_core::StopToken& stop) {
            const Trimmed s = trimmed_series(panel, i);
            const std::ptrdiff_t n = s.series.size;
            const std::ptrdiff_t largest = cpp_core::adf_largest_lag(n, trend);
            const std::ptrdiff_t lag = max_lag ? *max_lag : cpp_core::adf_default_max_lag(n, trend);
            // start and max_lag are written before the check, so they are filled in for rejected
            // series too.
            dst[5][i] = static_cast<double>(s.start);
            dst[4][i] = static_cast<double>(lag);
            if (s.gap || largest < 0 || lag > largest) {
                dst[0][i] = dst[1][i] = NaN;
                dst[2][i] = -1.0;
                // A rejected series reports 0 observations here, whereas kpss_test_panel reports
                // its trimmed length.
                dst[3][i] = 0.0;
                dst[6][i] = s.gap ? SERIES_INTERIOR_GAP : SERIES_TOO_SHORT;
                return;
            }
            const cpp_core::AdfTestResult r =
                cpp_core::adf_test(s.series, static_cast<int>(lag), trend, criterion, sample, stop);
            dst[0][i] = r.stat;
            dst[1][i] = r.criterion;
            dst[2][i] = static_cast<double>(r.used_lag);
            dst[3][i] = static_cast<double>(r.nobs);
            // Tested means that the regression was run, not that stat is a number: a series
            // without variation has status 0 and a NaN stat.
            dst[6][i] = SERIES_TESTED;
        });
}

PanelResult kpss_test_panel(Float64Array Y, std::string regression, py::object nlags, int axis) {
    const cpp_core::Deterministic terms = decode_kpss_regression(regression);
    check_nlags_type(nlags);
    const Panel panel = panel_view(Y, axis);
    // The rule is read once; the count of each series follows from its own trimmed length.
    enum class Rule { Auto, Legacy, Count } rule = Rule::Count;
    // Stays 0 for the two string rules, which work out their count per series.
    std::ptrdiff_t count = 0;
    if (py::isinstance<py::str>(nlags)) {
        const std::string text = nlags.cast<std::string>();
        if (text == "auto") rule = Rule::Auto;
        else if (text == "legacy") rule = Rule::Legacy;
        else throw py::value_error("nlags must be 'auto', 'legacy' or an integer, got '" + text + "'");
    } else {
        count = nlags.cast<std::ptrdiff_t>();
        // Only the lower bound can be checked here; the upper one depends on each series' trimmed
        // length and is checked in the lambda.
        if (count < 0) throw py::value_error("nlags must be >= 0, got " + std::to_string(count));
    }
    return run_panel<5>(
        panel, {"stat", "lags", "nobs", "start", "status"},
        [&](const std::array<double*, 5>& dst, py::ssize_t i, const cpp_core::StopToken& stop) {
            const Trimmed s = trimmed_series(panel, i);
            const std::ptrdiff_t n = s.series.size;
            dst[3][i] = static_cast<double>(s.start);
            dst[2][i] = static_cast<double>(n);
            std::ptrdiff_t lags = count;
            if (rule == Rule::Legacy)
                lags = std::min(cpp_core::schwert_lag_count(n), n - 1);
            // The same limits as in kpss_test, as a status instead of an exception. nlags=10 on a
            // series trimmed to 8 points gives NaN, lags 10 and status 2.
            if (s.gap || n < KPSS_MIN_OBSERVATIONS || (rule == Rule::Count && count >= n)) {
                dst[0][i] = NaN;
                // "auto" has no count yet at this point, so -1 is written; the other rules report
                // the count they would have used.
                dst[1][i] = rule == Rule::Auto ? -1.0 : static_cast<double>(lags);
                dst[4][i] = s.gap ? SERIES_INTERIOR_GAP : SERIES_TOO_SHORT;
                return;
            }
            // Computed after the check, so the extra pass over the data is spent only on series
            // that will be tested.
            if (rule == Rule::Auto) lags = cpp_core::kpss_automatic_lags(s.series, terms, stop);
            dst[0][i] = kpss_statistic(s.series, terms, lags, stop);
            dst[1][i] = static_cast<double>(lags);
            dst[4][i] = SERIES_TESTED;
        });
}

}  // namespace

// pybind11 pairs each py::arg with a C++ parameter by position, so the lists must keep the
// functions' parameter order. The names are the keywords Python callers use.
void register_unit_root_tests(py::module_& m) {
    m.def("adf_test", &adf_test,
          "Augmented Dickey-Fuller test as statsmodels' adfuller: the lag count chosen on the "
          "common sample by autolag ('AIC', 'BIC', 't-stat' or None: max_lag itself), then "
          "refitted on the longest sample it allows (refit=False keeps the common sample). "
          "max_lag=None is Schwert's rule capped at n // 2 - terms - 1; a larger max_lag "
          "raises ValueError. Returns {'stat', 'icbest', 'used_lag', 'nobs', 'max_lag'}; a "
          "series with a NaN or infinity, or without variation, gives NaN stat and used_lag -1.",
          py::arg("y"), py::arg("max_lag") = py::none(), py::arg("regression") = "c",
          py::arg("autolag") = "AIC", py::arg("refit") = true);
    m.def("kpss_test", &kpss_test,
          "KPSS test as statsmodels' kpss: nlags 'auto' (Hobijn, Franses & Ooms 1998), "
          "'legacy' (ceil(12 (n/100)^(1/4)), at most n - 1) or a count in [0, n). Returns "
          "{'stat', 'lags', 'nobs'}; NaN stat for a series with a NaN or without variation "
          "(lags -1 there with 'auto').",
          py::arg("y"), py::arg("regression") = "c", py::arg("nlags") = "auto");
    // axis defaults to 0 here but to 1 in fast_adf_panel and fast_kpss_panel: the same array
    // passed without axis is read the other way round.
    m.def("adf_test_panel", &adf_test_panel,
          "adf_test on every series of a panel (axis=0: one series per column), each without its "
          "leading and trailing NaN and with its own default max_lag. Returns arrays 'stat', "
          "'icbest', 'used_lag', 'nobs', 'max_lag', 'start' (first row used) and 'status' (0 "
          "tested, 1 NaN inside the series, 2 too short for max_lag: NaN results).",
          py::arg("Y"), py::arg("max_lag") = py::none(), py::arg("regression") = "c",
          py::arg("autolag") = "AIC", py::arg("refit") = true, py::arg("axis") = 0);
    m.def("kpss_test_panel", &kpss_test_panel,
          "kpss_test on every series of a panel (axis=0: one series per column), each without its "
          "leading and trailing NaN and with its own lag count. Returns arrays 'stat', 'lags', "
          "'nobs', 'start' and 'status' (0 tested, 1 NaN inside the series, 2 too short).",
          py::arg("Y"), py::arg("regression") = "c", py::arg("nlags") = "auto", py::arg("axis") = 0);
}

}  // namespace cpp_core_bindings

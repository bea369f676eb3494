// Decoding of the time-series functions' string options, done once per call in the binding:
// `regression` ("c", "ct", anything else: no deterministic term) and `nlags` ("auto",
// "legacy", or a base-10 int read as std::stoi would, unparsable strings meaning the rule).
// Also the conversion of the typed results into the dicts the Python functions return.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>

#include "unitroot.h"

namespace cpp_core_bindings {

// Result dict of fast_adf / fast_kpss: keys in byte order, as std::map iterates them.
using ScalarResultMap = std::map<std::string, double>;

inline cpp_core::Deterministic decode_regression(const std::string& regression) {
    if (regression == "c") return cpp_core::Deterministic::Constant;
    if (regression == "ct") return cpp_core::Deterministic::ConstantTrend;
    return cpp_core::Deterministic::None;
}

// Base-10 integer with the rules of std::stoi (leading white space, optional sign, at least
// one digit, value within int); anything else (and "auto", "legacy") selects Schwert's rule.
inline cpp_core::KpssLags decode_nlags(const std::string& nlags) {
    cpp_core::KpssLags lags;
    if (nlags == "auto" || nlags == "legacy") return lags;
    const char* begin = nlags.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return lags;
    lags.rule = cpp_core::KpssLags::Rule::Explicit;
    lags.count = static_cast<int>(v);
    return lags;
}

inline ScalarResultMap to_dict(const cpp_core::AdfResult& r) {
    if (!r.has_best_aic)
        return {{"adf_stat", r.adf_stat}, {"p_value", r.p_value}, {"used_lag", r.used_lag}};
    return {{"adf_stat", r.adf_stat},
            {"best_aic", r.best_aic},
            {"p_value", r.p_value},
            {"used_lag", r.used_lag}};
}

inline ScalarResultMap to_dict(const cpp_core::KpssResult& r) {
    return {{"kpss_stat", r.kpss_stat}, {"lags", r.lags}, {"p_value", r.p_value}};
}

}  // namespace cpp_core_bindings

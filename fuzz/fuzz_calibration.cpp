// SABR calibration and the bounded Levenberg-Marquardt under it: for any quotes, a clear
// std::invalid_argument or a result inside the bounds, with a non-negative error (NaN only with
// "no_progress") and an iteration count within the limit; never a crash or a hang.
#include <cmath>
#include <stdexcept>
#include <vector>

#include "fuzz_input.h"
#include "optimization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const bool sane = in.flag();
    const double F = sane ? in.log_uniform(1e-4, 1e4) : in.any_double();
    const double T = sane ? in.log_uniform(1e-3, 30.0) : in.any_double();
    const double beta = sane ? in.uniform(0.0, 1.0) : in.any_double();
    const int m = 1 + static_cast<int>(in.byte() % 12);
    std::vector<double> K(m), vols(m), weights;
    for (int i = 0; i < m; ++i) {
        K[i] = sane ? F * in.log_uniform(0.2, 5.0) : in.any_double();
        vols[i] = sane ? in.log_uniform(1e-3, 3.0) : in.any_double();
    }
    if (in.flag())
        for (int i = 0; i < m; ++i) weights.push_back(sane ? in.uniform(0.0, 2.0) : in.any_double());
    std::vector<double> x0;
    if (in.flag()) x0 = {in.any_double(), in.any_double(), in.any_double()};
    cpp_core::CalibrationOptions options;
    options.max_iterations = 1 + in.byte() % 60;

    cpp_core::SabrCalibration fit;
    try {
        fit = cpp_core::sabr_calibrate(F, K, T, vols, beta, x0, weights, options);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    FUZZ_CHECK(fit.alpha >= cpp_core::SABR_ALPHA_MIN, "alpha %a below its bound", fit.alpha);
    FUZZ_CHECK(std::fabs(fit.rho) <= 0.9999, "rho %a outside its bounds", fit.rho);
    FUZZ_CHECK(fit.nu >= 0 && fit.nu <= cpp_core::SABR_NU_MAX, "nu %a outside its bounds", fit.nu);
    // max_iterations bounds each start: the first and, after a stall, each of the restarts.
    FUZZ_CHECK(fit.iterations >= 0 &&
                   fit.iterations <= cpp_core::SABR_MAX_STARTS * options.max_iterations,
               "%d iterations for a limit of %d per start", fit.iterations, options.max_iterations);
    // NaN only where the model itself is not finite at the start (extreme strikes or forwards).
    FUZZ_CHECK(fit.rmse >= 0 ||
                   (std::isnan(fit.rmse) && fit.status == cpp_core::CalibrationStatus::NoProgress),
               "rmse %a with status %s", fit.rmse, cpp_core::calibration_status_name(fit.status));
    return 0;
}

// What the calibrations (SABR, Heston) share with their caller: why a fit stopped and the
// options it takes. They are fitted by box-constrained Levenberg-Marquardt with analytic
// Jacobians (include/solvers/detail/levenberg_marquardt.h); the kernels in src/solvers/.
#pragma once

namespace cpp_core {

// Why a calibration stopped. Converged: the gradient (scale-free, as MINPACK's gtol), the step or
// the residual fell below its tolerance; MaxIterations: the iteration limit came first; NoProgress:
// no step however short decreased the cost (the damping overflowed); Interrupted: the stop token
// asked to stop. A start where the model is not finite (a SABR volatility that overflows for
// extreme strikes) is NoProgress with the start as result and rmse NaN. The Python names are
// "converged", "max_iterations", "no_progress".
enum class CalibrationStatus { Converged, MaxIterations, NoProgress, Interrupted };
const char* calibration_status_name(CalibrationStatus status);

struct CalibrationOptions {
    int max_iterations = 200;
    double gradient_tolerance = 1e-12;  // cosine between residual and Jacobian columns
    double step_tolerance = 1e-14;      // relative step length
};

}  // namespace cpp_core

// The calibrations' status: the solver's outcome as a calibration reports it, and its name in
// the result dicts of the Python functions.
#include "solvers.h"
#include "solvers/detail/calibration_support.h"
#include "solvers/detail/levenberg_marquardt.h"

namespace cpp_core {

const char* calibration_status_name(CalibrationStatus status) {
    switch (status) {
        case CalibrationStatus::Converged: return "converged";
        case CalibrationStatus::MaxIterations: return "max_iterations";
        case CalibrationStatus::NoProgress: return "no_progress";
        case CalibrationStatus::Interrupted: return "interrupted";
    }
    return "unknown";
}

namespace detail {

CalibrationStatus to_calibration_status(LevenbergMarquardtStatus s) {
    switch (s) {
        case LevenbergMarquardtStatus::Converged: return CalibrationStatus::Converged;
        case LevenbergMarquardtStatus::MaxIterations: return CalibrationStatus::MaxIterations;
        case LevenbergMarquardtStatus::Interrupted: return CalibrationStatus::Interrupted;
        case LevenbergMarquardtStatus::NoProgress:
        case LevenbergMarquardtStatus::NotFinite: break;
    }
    return CalibrationStatus::NoProgress;
}

}  // namespace detail

}  // namespace cpp_core

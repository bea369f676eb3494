// Pieces the SABR and Heston calibrations share.
#pragma once

#include <stdexcept>

#include "optimization.h"
#include "optimization/levenberg_marquardt.h"

namespace cpp_core::detail {

// The solver's status as the calibration reports it (a start point where the model is not finite
// is reported as no progress).
CalibrationStatus to_calibration_status(LevenbergMarquardtStatus s);

// (A C string, so that a check that passes builds no message.)
inline void require(bool ok, const char* message) {
    if (!ok) throw std::invalid_argument(message);
}

}  // namespace cpp_core::detail

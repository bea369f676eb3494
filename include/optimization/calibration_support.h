// Pieces the SABR and Heston calibrations share.
#pragma once

#include <stdexcept>
#include <string>

#include "optimization.h"
#include "optimization/levenberg_marquardt.h"

namespace cpp_core::detail {

// The solver's status as the calibration reports it (a start point where the model is not finite
// is reported as no progress).
CalibrationStatus to_calibration_status(LevenbergMarquardtStatus s);

inline void require(bool ok, const std::string& message) {
    if (!ok) throw std::invalid_argument(message);
}

}  // namespace cpp_core::detail

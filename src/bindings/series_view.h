// The one-dimensional series of the time-series functions, read in place through its strides.
#pragma once

#include <pybind11/numpy.h>

#include "strided_series.h"

namespace cpp_core_bindings {

// Any numeric input is converted to float64; an existing float64 array is used in place.
using SeriesArray = pybind11::array_t<double, pybind11::array::forcecast>;

// One-dimensional read view; unchecked<1>() raises std::domain_error ("array has incorrect
// number of dimensions: N; expected 1") for any other number of dimensions.
inline cpp_core::StridedSeries series_view(const SeriesArray& a) {
    auto view = a.template unchecked<1>();
    return cpp_core::StridedSeries(a.data(), view.shape(0), a.strides(0));
}

}  // namespace cpp_core_bindings

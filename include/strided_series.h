// The series of the time-series functions (the rolling regression, the unit-root tests) are
// read through strided views, so that any NumPy float64 array (views, every-other-element
// slices, read-only buffers) is used in place without a copy.
#pragma once

#include <cstddef>
#include <cstring>

namespace cpp_core {

// A read-only view of n doubles spaced byte_stride bytes apart. Elements are loaded
// with memcpy so that unaligned buffers are read safely.
struct StridedSeries {
    const char* base = nullptr;
    std::ptrdiff_t size = 0;
    std::ptrdiff_t byte_stride = sizeof(double);

    StridedSeries() = default;
    StridedSeries(const double* data, std::ptrdiff_t n)
        : base(reinterpret_cast<const char*>(data)), size(n), byte_stride(sizeof(double)) {}
    StridedSeries(const void* data, std::ptrdiff_t n, std::ptrdiff_t stride_in_bytes)
        : base(static_cast<const char*>(data)), size(n), byte_stride(stride_in_bytes) {}

    double operator[](std::ptrdiff_t i) const {
        double v;
        std::memcpy(&v, base + i * byte_stride, sizeof(double));
        return v;
    }
};

}  // namespace cpp_core

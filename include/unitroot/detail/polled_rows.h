// Long passes of the unit-root tests over a series, and their working memory, in a form that
// answers a stop request within milliseconds whatever the series' length.
#pragma once

#include <cstddef>
#include <memory>

#include "stop_token.h"

namespace cpp_core {
namespace detail {

// Rows between two looks at the stop token inside a pass (a fraction of a millisecond for the
// cheapest pass; the look itself is a compare of the row's low bits).
constexpr std::ptrdiff_t UNIT_ROOT_ROWS_PER_POLL = std::ptrdiff_t{1} << 18;

// True at row 0 and every UNIT_ROOT_ROWS_PER_POLL rows after, when the stop token asks to stop.
inline bool stop_at_row(std::ptrdiff_t row, const StopToken& stop) {
    return (row & (UNIT_ROOT_ROWS_PER_POLL - 1)) == 0 && stop.stop_requested();
}

// Working memory for n values, left uninitialised: its pages are first written by a pass that
// looks at the stop token. A zero-filled vector of hundreds of millions of values took seconds
// to fault in before the first look.
using RowBuffer = std::unique_ptr<double[]>;
inline RowBuffer uninitialised_rows(std::ptrdiff_t n) { return RowBuffer(new double[static_cast<std::size_t>(n)]); }

}  // namespace detail
}  // namespace cpp_core

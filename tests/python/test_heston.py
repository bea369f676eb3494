"""Heston call prices against QuantLib's analytic engine (adaptive Gauss-Lobatto at 1e-12)."""
import math

import pytest

import _cpp_core

ql = pytest.importorskip("QuantLib")


def heston(S, K, T, r, V0, kappa, theta, sigma, rho):
    return _cpp_core.heston_call_price(S, K, T, r, V0, kappa, theta, sigma, rho)


# The rows of the report that showed the fixed 201-point grid failing, with QuantLib's price.
@pytest.mark.parametrize("args, exact", [
    ((100, 50, 10, 0.1, 0.5, 0.1, 0.5, 2.0, 0.5), 84.557690748723),
    ((100, 100, 5, 0.02, 0.09, 0.3, 0.09, 1.0, 0.8), 22.5344220182),
    ((100, 100, 2, 0.02, 0.04, 0.5, 0.04, 1.0, -0.7), 9.04218836545),
    ((100, 100, 1 / 365, 0.05, 0.04, 2, 0.04, 0.3, -0.7), 0.42443711800),
    ((100, 105, 90 / 365, 0.02, 0.0025, 2, 0.0025, 0.3, -0.7), 0.0078504518583),
])
def test_reported_rows(args, exact):
    assert heston(*args) == pytest.approx(exact, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("S, K, sigma", [(100, 100, 0.0), (0.0, 100, 0.3), (-1.0, 100, 0.3),
                                         (100, 0.0, 0.3), (100, -5.0, 0.3)])
def test_degenerate_inputs_give_nan(S, K, sigma):
    assert math.isnan(heston(S, K, 1.0, 0.05, 0.04, 2.0, 0.04, sigma, -0.7))

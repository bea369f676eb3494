"""SABR (Hagan et al. 2002) through the Python surface against QuantLib, an independent
implementation of the same expansion.

The numerics (closed-form values, rejected inputs, the clamp of rho, the floor) are owned by
tests/cpp/test_sabr.cpp; keyword calls and argument conversion by test_module.py and
test_bad_input.py. Positional calls here also pin the order of the seven arguments.
"""
import pytest

import _cpp_core

ql = pytest.importorskip("QuantLib")


@pytest.mark.parametrize("F, K, T, alpha, beta, rho, nu", [
    (100.0, 100.0, 1.0, 0.2, 0.5, -0.3, 0.4),   # at the money: the README's example
    (0.03, 0.025, 2.0, 0.03, 0.5, -0.2, 0.5),
    (0.03, 0.045, 5.0, 0.02, 0.3, 0.1, 0.3),
    (100.0, 80.0, 1.0, 0.3, 0.9, -0.6, 0.8),
    (100.0, 130.0, 0.5, 2.0, 0.5, 0.4, 1.2),
    (1.2, 1.1, 0.25, 0.15, 1.0, -0.3, 0.6),
])
def test_agrees_with_quantlib_hagan_formula(F, K, T, alpha, beta, rho, nu):
    # QuantLib implements the same lognormal expansion (its z/x(z) and correction terms);
    # the two agree to rounding, at and away from the money.
    ours = _cpp_core.sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu)
    theirs = ql.sabrVolatility(K, F, T, alpha, beta, nu, rho)
    assert ours == pytest.approx(theirs, rel=1e-12)

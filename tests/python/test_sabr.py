"""SABR (Hagan et al. 2002) through the Python surface, checked against QuantLib."""
import math

import pytest

import _cpp_core

ql = pytest.importorskip("QuantLib")


def test_documented_values():
    assert _cpp_core.sabr_implied_vol_hagan(F=100, K=100, T=1, alpha=0.2, beta=0.5, rho=-0.3,
                                            nu=0.4) == pytest.approx(0.02022475, rel=1e-15)
    assert _cpp_core.sabr_implied_vol_hagan(0.03, 0.025, 2, 0.03, 0.5, -0.2, 0.5) == \
        pytest.approx(0.2032932, abs=5e-8)


@pytest.mark.parametrize("F, K, T, alpha, beta, rho, nu", [
    (0.03, 0.025, 2.0, 0.03, 0.5, -0.2, 0.5),
    (0.03, 0.045, 5.0, 0.02, 0.3, 0.1, 0.3),
    (100.0, 80.0, 1.0, 0.3, 0.9, -0.6, 0.8),
    (100.0, 130.0, 0.5, 2.0, 0.5, 0.4, 1.2),
    (1.2, 1.1, 0.25, 0.15, 1.0, -0.3, 0.6),
])
def test_agrees_with_quantlib_hagan_formula(F, K, T, alpha, beta, rho, nu):
    # QuantLib implements the same lognormal expansion (its z/x(z) and correction terms);
    # the two agree to rounding away from the money.
    ours = _cpp_core.sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu)
    theirs = ql.sabrVolatility(K, F, T, alpha, beta, nu, rho)
    assert ours == pytest.approx(theirs, rel=1e-12)


@pytest.mark.parametrize("rho, same_as", [(1.0, 0.9999), (-1.5, -0.9999), (math.nan, -0.9999)])
def test_correlation_clamp(rho, same_as):
    args = (100.0, 90.0, 1.0, 0.3, 0.7)
    assert _cpp_core.sabr_implied_vol_hagan(*args, rho, 0.6) == \
        _cpp_core.sabr_implied_vol_hagan(*args, same_as, 0.6)


@pytest.mark.parametrize("F, K, T, alpha, nu", [
    (0.0, 100, 1, 0.2, 0.4), (100, -1, 1, 0.2, 0.4), (100, 100, 0, 0.2, 0.4),
    (100, 100, 1, 0.0, 0.4), (100, 100, 1, 0.2, -1e-9),
])
def test_rejected_input_returns_zero(F, K, T, alpha, nu):
    assert _cpp_core.sabr_implied_vol_hagan(F, K, T, alpha, 0.5, 0.0, nu) == 0.0


def test_floor_only_away_from_the_money():
    assert _cpp_core.sabr_implied_vol_hagan(100, 100, 1, 1e-7, 0.5, 0, 0.1) == \
        pytest.approx(1e-8, rel=1e-3)
    assert _cpp_core.sabr_implied_vol_hagan(100, 101, 1, 1e-7, 0.5, 0, 0.1) == 1e-4

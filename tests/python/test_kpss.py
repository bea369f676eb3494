"""fast_kpss against statsmodels.tsa.stattools.kpss with the same lag count (simulated data and
real data that ships with statsmodels, at any scale), a numpy evaluation of the Bartlett
long-run variance for lag counts statsmodels refuses, and the rules for tests not run."""
import math
import tracemalloc
import warnings

import numpy as np
import pytest
import statsmodels.api as sm
from statsmodels.tsa.stattools import kpss

import _cpp_core

KEYS = ["kpss_stat", "lags", "p_value"]
TABLES = {"c": ([0.739, 0.463, 0.347], [0.01, 0.05, 0.10]),
          "ct": ([0.216, 0.146, 0.119], [0.01, 0.05, 0.10])}


def rule(n):
    return math.ceil(12 * (n / 100) ** 0.25)


def sm_kpss(y, regression, lags):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return kpss(y, regression=regression, nlags=lags)[0]


def numpy_kpss(y, regression, lags):
    """KPSS statistic for any integer lag count (negative, or beyond the sample)."""
    n = len(y)
    t = np.arange(1.0, n + 1)
    if regression == "c":
        e = y - y.mean()
    elif regression == "ct":
        X = np.column_stack([np.ones(n), t])
        e = y - X @ np.linalg.lstsq(X, y, rcond=None)[0]
    else:
        e = y.astype(float)
    lrv = e @ e / n
    for s in range(1, min(lags, n - 1) + 1):
        lrv += 2 * (e[s:] @ e[:-s]) / n * (1 - s / (lags + 1))
    return np.sum(np.cumsum(e) ** 2) / n**2 / lrv


def table_p_value(stat, regression):
    if regression not in TABLES:
        return 0.10
    thresholds, ps = TABLES[regression]
    return next((p for th, p in zip(thresholds, ps) if stat > th), 0.20)


def data(kind, n, seed=0):
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n)
    if kind == "walk":
        return np.cumsum(e)
    if kind == "ar":
        y = np.zeros(n)
        for t in range(1, n):
            y[t] = 0.7 * y[t - 1] + e[t]
        return y
    return 10 + 0.02 * np.arange(n) + e  # trend-stationary


@pytest.mark.parametrize("regression", ["c", "ct"])
@pytest.mark.parametrize("kind, n", [("walk", 500), ("ar", 300), ("trend", 200), ("ar", 37)])
@pytest.mark.parametrize("lags", [0, 1, 4, 12, 36])
def test_integer_lags_match_statsmodels(kind, n, lags, regression):
    y = data(kind, n, seed=lags)
    got = _cpp_core.fast_kpss(y, regression, str(lags))
    assert list(got) == KEYS
    assert got["lags"] == lags
    assert got["kpss_stat"] == pytest.approx(sm_kpss(y, regression, lags), rel=1e-12)
    assert got["p_value"] == table_p_value(got["kpss_stat"], regression)


@pytest.mark.parametrize("n, expected", [(10, 7), (50, 11), (100, 12), (101, 13), (200, 15),
                                         (1000, 22)])
def test_automatic_lags_follow_the_schwert_rule(n, expected):
    assert rule(n) == expected
    y = data("ar", n, seed=n)
    auto = _cpp_core.fast_kpss(y)
    assert auto == _cpp_core.fast_kpss(y, "c", "legacy") == _cpp_core.fast_kpss(y, "c", "auto")
    assert auto["lags"] == expected
    assert auto["kpss_stat"] == pytest.approx(sm_kpss(y, "c", "legacy"), rel=1e-12)


@pytest.mark.parametrize("nlags, lags", [
    ("12", 12), (" 7", 7), ("\t+4", 4), ("5abc", 5), ("0", 0), ("-3", -3),
    ("2147483647", 2**31 - 1), ("-2147483648", -2**31),
    ("abc", None), ("", None), ("99999999999", None), ("2147483648", None), ("AUTO", None),
    ("Legacy", None), ("+", None), (" ", None), ("0x10", 0),
])
def test_nlags_parsing(nlags, lags):
    # No detrending: with near-unit Bartlett weights on every lag (2147483647) the long-run
    # variance of demeaned residuals would cancel to rounding noise.
    y = data("trend", 100, seed=1)
    got = _cpp_core.fast_kpss(y, "n", nlags)
    if lags is None:
        assert got == _cpp_core.fast_kpss(y, "n", "auto")
        assert got["lags"] == 12.0
    else:
        assert got["lags"] == float(lags)
        assert got["kpss_stat"] == pytest.approx(numpy_kpss(y, "n", lags), rel=1e-12)


def test_non_positive_and_oversized_lag_counts():
    y = data("walk", 60, seed=2)
    # No autocovariance terms at all: the variance is sum(e^2)/n, as with 0 lags.
    for nlags in ("-3", "-2147483648"):
        assert _cpp_core.fast_kpss(y, "ct", nlags)["kpss_stat"] == pytest.approx(
            sm_kpss(y, "ct", 0), rel=1e-12)
    # Lags 60 and beyond add nothing; only the Bartlett weights of the earlier lags change.
    for lags in (59, 60, 500):
        got = _cpp_core.fast_kpss(y, "c", str(lags))["kpss_stat"]
        assert got == pytest.approx(numpy_kpss(y, "c", lags), rel=1e-12)
    assert numpy_kpss(y, "c", 60) != numpy_kpss(y, "c", 59)


@pytest.mark.parametrize("regression", ["n", "C", "", "CT"])
def test_other_regressions_leave_the_series_and_report_ten_percent(regression):
    y = data("trend", 150, seed=4)
    got = _cpp_core.fast_kpss(y, regression, "8")
    assert got["kpss_stat"] == pytest.approx(numpy_kpss(y, "n", 8), rel=1e-12)
    assert got["p_value"] == 0.10


def test_p_value_rows_over_a_spread_of_statistics():
    seen = {"c": set(), "ct": set()}
    for seed in range(15):
        for kind, n in (("walk", 80), ("ar", 80), ("trend", 80), ("walk", 20)):
            y = data(kind, n, seed)
            for reg in seen:
                r = _cpp_core.fast_kpss(y, reg, "3")
                assert r["p_value"] == table_p_value(r["kpss_stat"], reg)
                seen[reg].add(r["p_value"])
    assert seen == {"c": {0.01, 0.05, 0.10, 0.20}, "ct": {0.01, 0.05, 0.10, 0.20}}


@pytest.mark.parametrize("y, regression, lags", [
    ([3.0] * 20, "c", 9),           # constant: zero residuals, 0/0
    ([0.1] * 1000, "c", 22),        # a constant whose sum is not exact
    (list(2.0 * np.arange(100.0) + 7.0), "ct", 12),  # an exact line about its line
    ([0.0] * 30, "n", 9),
    ([], "c", 0),
    ([], "ct", 0),
    ([], "n", 0),
    ([5.0], "ct", 4),               # one point
    (list(np.r_[np.nan, np.ones(50).cumsum()]), "c", 11),   # a .diff() series
    (list(np.r_[np.ones(50).cumsum(), np.inf]), "ct", 11),
    (list(np.r_[-np.inf, np.ones(50)]), "n", 11),
])
def test_tests_that_are_not_run_report_no_p_value(y, regression, lags):
    got = _cpp_core.fast_kpss(np.array(y, dtype=float), regression)
    assert list(got) == KEYS and got["lags"] == lags
    assert math.isnan(got["kpss_stat"]) and math.isnan(got["p_value"])


def real_series():
    d = sm.datasets.macrodata.load_pandas().data
    return {
        "log realgdp": np.log(d["realgdp"].to_numpy()),
        "infl": d["infl"].to_numpy(),
        "sunspots": sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(),
        "nile": sm.datasets.nile.load_pandas().data["volume"].to_numpy(),
        "price level": 1e3 * np.exp(np.cumsum(0.01 * np.random.default_rng(3).normal(size=800))),
    }


@pytest.mark.parametrize("scale", [1.0, 1e-8, 1e8])
@pytest.mark.parametrize("regression", ["c", "ct"])
@pytest.mark.parametrize("name", list(real_series()))
def test_real_data_matches_statsmodels_at_any_scale(name, regression, scale):
    y = scale * real_series()[name]
    got = _cpp_core.fast_kpss(y, regression)
    lags = int(got["lags"])
    assert lags == rule(len(y))
    assert got["kpss_stat"] == pytest.approx(sm_kpss(y, regression, lags), rel=1e-11)
    assert got["p_value"] == table_p_value(got["kpss_stat"], regression)


@pytest.mark.parametrize("regression", ["c", "ct"])
def test_extreme_scales_give_the_statistic_of_scale_one(regression):
    # Sums of squares under- or overflow at these scales; the statistic is a ratio of them.
    y = real_series()["price level"]
    base = _cpp_core.fast_kpss(y, regression)
    for c in (1e-160, 1e-100, 1e100, 1e150, 1e200):
        got = _cpp_core.fast_kpss(c * y, regression)
        assert got["kpss_stat"] == pytest.approx(base["kpss_stat"], rel=1e-11)
        assert got["lags"] == base["lags"] and got["p_value"] == base["p_value"]
    for e in (-900, -500, 500, 900):
        assert _cpp_core.fast_kpss(np.ldexp(y, e), regression) == base


def test_long_series_and_lag_counts_beyond_it():
    # The long-run variance costs O(n) whatever the lag count: 1e5 points with 68 lags, and
    # lag counts beyond the series, against the autocovariance form.
    y = data("ar", 100_000, seed=3) + 1e3
    got = _cpp_core.fast_kpss(y, "c")
    assert got["lags"] == rule(len(y)) == 68
    assert got["kpss_stat"] == pytest.approx(sm_kpss(y, "c", 68), rel=1e-11)
    short = data("walk", 300, seed=6)
    for lags in (299, 300, 5000):
        assert _cpp_core.fast_kpss(short, "ct", str(lags))["kpss_stat"] == pytest.approx(
            numpy_kpss(short, "ct", lags), rel=1e-10)


def test_boundary_conversions_and_in_place_views():
    y = data("walk", 5000, seed=5)
    ref = _cpp_core.fast_kpss(y, "ct", "9")
    wide = np.empty(2 * len(y))
    wide[::2] = y
    view = wide[::2]
    view.flags.writeable = False
    tracemalloc.start()
    got = _cpp_core.fast_kpss(view, nlags="9", regression="ct")
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert got == ref and peak < 8 * len(y) // 4  # no float64 copy of the input
    ints = np.arange(40, dtype=np.int64) % 9
    assert _cpp_core.fast_kpss(ints) == _cpp_core.fast_kpss(ints.astype(float))
    assert _cpp_core.fast_kpss(ints.tolist(), b"ct") == _cpp_core.fast_kpss(ints.astype(float), "ct")
    with pytest.raises(ValueError, match="^array has incorrect number of dimensions: 2; expected 1$"):
        _cpp_core.fast_kpss(np.zeros((3, 3)))
    with pytest.raises(ValueError, match="^array has incorrect number of dimensions: 0; expected 1$"):
        _cpp_core.fast_kpss(np.float64(2.0))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _cpp_core.fast_kpss(y, "c", 12)

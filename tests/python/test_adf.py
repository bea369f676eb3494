"""fast_adf against statsmodels: adfuller for the plain Dickey-Fuller regression, and an
independent oracle for the AIC lag choice (statsmodels OLS of every lag count on the common
sample, the minimum taken here), on simulated and real data that ships with statsmodels at any
scale; the rules for tests that are not run."""
import math
import tracemalloc
import warnings

import numpy as np
import pytest
import statsmodels.api as sm
from statsmodels.tsa.stattools import adfuller

import _cpp_core

INT_MAX, INT_MIN = 2**31 - 1, -2**31
FULL_KEYS = ["adf_stat", "best_aic", "p_value", "used_lag"]
SHORT_KEYS = ["adf_stat", "p_value", "used_lag"]
TABLES = {"c": ([-3.43, -2.86, -2.57, -1.62], [0.01, 0.05, 0.10, 0.45]),
          "ct": ([-3.96, -3.41, -3.12], [0.01, 0.05, 0.10]),
          "n": ([-2.56, -1.94, -1.62], [0.01, 0.05, 0.10])}


def series(kind, n=300, seed=0):
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n)
    if kind == "walk":
        return 50 + np.cumsum(e)
    if kind == "ar":       # stationary AR(2)
        y = np.zeros(n)
        for t in range(2, n):
            y[t] = 0.5 * y[t - 1] - 0.3 * y[t - 2] + e[t]
        return y
    if kind == "trend":    # trend-stationary with AR(1) noise
        y = np.zeros(n)
        for t in range(1, n):
            y[t] = 0.6 * y[t - 1] + e[t]
        return 3 + 0.05 * np.arange(n) + y
    raise ValueError(kind)


def common_sample_fit(y, max_lag, regression, largest=None):
    """Every lag count k <= largest (default max_lag) on the rows t = max_lag .. n-2; returns
    (k, aic, t-stat) at the smallest AIC, a tie going to the larger count."""
    d = np.diff(y)
    t = np.arange(max_lag, len(y) - 1)
    nobs = len(t)
    best = None
    for k in range(max_lag if largest is None else largest, -1, -1):
        cols = []
        if regression in ("c", "ct"):
            cols.append(np.ones(nobs))
        if regression == "ct":
            cols.append(t + 1.0)
        cols.append(y[t])
        cols += [d[t - j] for j in range(1, k + 1)]
        X = np.column_stack(cols)
        fit = sm.OLS(d[t], X).fit()
        p = X.shape[1]
        aic = 2 * p + nobs * math.log(fit.ssr / nobs)
        if best is None or aic < best[1]:
            best = (k, aic, fit.tvalues[p - k - 1])
    return best


@pytest.mark.parametrize("regression", ["c", "ct", "n"])
@pytest.mark.parametrize("kind", ["walk", "ar", "trend"])
def test_plain_dickey_fuller_matches_adfuller(kind, regression):
    y = series(kind)
    got = _cpp_core.fast_adf(y, 0, regression)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = adfuller(y, maxlag=0, regression=regression, autolag=None)[0]
    assert got["adf_stat"] == pytest.approx(want, rel=1e-10)
    assert got["used_lag"] == 0.0
    assert got["p_value"] == table_p_value(got["adf_stat"], regression)


@pytest.mark.parametrize("regression", ["c", "ct", "n"])
@pytest.mark.parametrize("kind, max_lag, seed", [("walk", 6, 1), ("ar", 8, 2), ("trend", 4, 3),
                                                 ("ar", 12, 4), ("walk", 1, 5)])
def test_aic_choice_and_statistic_on_the_common_sample(kind, max_lag, seed, regression):
    y = series(kind, n=250, seed=seed)
    got = _cpp_core.fast_adf(y, max_lag, regression)
    lag, aic, tstat = common_sample_fit(y, max_lag, regression)
    assert list(got) == FULL_KEYS
    assert got["used_lag"] == lag
    assert got["best_aic"] == pytest.approx(aic, rel=1e-11)
    assert got["adf_stat"] == pytest.approx(tstat, rel=1e-9)
    assert got["p_value"] == table_p_value(got["adf_stat"], regression)


def test_no_refit_on_the_longer_sample():
    # statsmodels refits the chosen lag on all rows it allows; fast_adf keeps the common sample.
    y = series("ar", n=120, seed=9)
    got = _cpp_core.fast_adf(y, 10, "c")
    lag, _, tstat = common_sample_fit(y, 10, "c")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        refit = adfuller(y, maxlag=10, regression="c", autolag="AIC")
    assert refit[2] == lag == got["used_lag"]
    assert got["adf_stat"] == pytest.approx(tstat, rel=1e-9)
    assert abs(got["adf_stat"] - refit[0]) > 1e-3


def table_p_value(stat, regression):
    thresholds, ps = TABLES.get(regression, TABLES["n"])
    return next((p for th, p in zip(thresholds, ps) if stat < th), 0.99)


def test_p_value_rows_follow_the_regression_string():
    # Statistics spread over every step of each row; "C" and "" take the no-terms row.
    seen = {}
    for seed in range(12):
        for kind in ("walk", "ar", "trend"):
            y = series(kind, n=60, seed=seed)
            for reg in ("c", "ct", "n", "C", ""):
                r = _cpp_core.fast_adf(y, 2, reg)
                assert r["p_value"] == table_p_value(r["adf_stat"], reg)
                seen.setdefault(reg, set()).add(r["p_value"])
    for reg in ("c", "ct", "n"):
        assert seen[reg] == set(TABLES[reg][1]) | {0.99}


def test_unknown_regression_strings_mean_no_terms_and_autolag_is_ignored():
    y = series("ar", n=200, seed=6)
    plain = _cpp_core.fast_adf(y, 5, "n")
    for reg in ("C", "", "nc", "ct "):
        assert _cpp_core.fast_adf(y, 5, reg) == plain
    base = _cpp_core.fast_adf(y, 5)
    assert base == _cpp_core.fast_adf(y, 5, "c", "AIC") == _cpp_core.fast_adf(y, 5, b"c")
    for autolag in ("BIC", "t-stat", "", "aic"):
        assert _cpp_core.fast_adf(y, 5, autolag=autolag) == base


@pytest.mark.parametrize("n, max_lag, runs", [
    (10, 5, False), (10, 4, True), (3, 2, False), (0, 0, False), (0, -2, False),
    (0, INT_MIN, False), (1, -1, False), (50, INT_MAX, False),
])
def test_short_series_give_the_short_result(n, max_lag, runs):
    y = series("walk", n=max(n, 1))[:n]
    got = _cpp_core.fast_adf(y, max_lag)
    if runs:
        assert list(got) == FULL_KEYS and got["used_lag"] >= 0
    else:
        assert list(got) == SHORT_KEYS
        assert math.isnan(got["adf_stat"]) and math.isnan(got["p_value"])
        assert got["used_lag"] == -1.0


NOT_RUN = {"adf_stat": math.nan, "best_aic": math.nan, "p_value": math.nan, "used_lag": -1.0}


def assert_not_run(got):
    assert list(got) == FULL_KEYS and got["used_lag"] == -1.0
    assert all(math.isnan(got[k]) for k in ("adf_stat", "best_aic", "p_value"))


@pytest.mark.parametrize("y, max_lag, regression", [
    (series("walk", n=100), -1, "c"),                     # no regression asked for
    (series("walk", n=100), INT_MIN, "ct"),
    (series("walk", n=1), -5, "c"),
    (np.ones(60), 3, "c"),                                # constant: nothing to explain
    (np.ones(60), 3, "ct"),
    (np.full(60, 2.5), 3, "n"),
    (2.0 * np.arange(60.0), 2, "c"),                      # a line: constant differences
    (np.r_[np.nan, series("ar", n=200)[1:]], 4, "c"),     # a .diff() series
    (np.where(np.arange(300) == 150, np.inf, series("walk")), 4, "ct"),
    (np.where(np.arange(300) == 299, -np.inf, series("ar")), 0, "n"),
])
def test_tests_that_are_not_run_report_no_p_value(y, max_lag, regression):
    got = _cpp_core.fast_adf(y, max_lag, regression)
    assert_not_run(got)
    panel = _cpp_core.fast_adf_panel(np.vstack([y, y]), max_lag, regression)
    assert all(np.isnan(panel[k]).all() for k in ("adf_stat", "best_aic", "p_value"))
    assert (panel["used_lag"] == -1.0).all()


def test_exact_fit_gives_a_finite_decisive_statistic():
    # d[t] = -0.5 y[t] exactly: the residual sum is rounding noise, floored relative to the
    # differences' own sum of squares, so the result is the same at any scale.
    y = 0.5 ** np.arange(40.0)
    got = _cpp_core.fast_adf(y, 0, "c")
    assert got["used_lag"] == 0.0 and got["adf_stat"] < -1e3 and got["p_value"] == 0.01
    scaled = _cpp_core.fast_adf(1e-8 * y, 0, "c")
    assert scaled["adf_stat"] == pytest.approx(got["adf_stat"], rel=1e-6)


def real_series():
    d = sm.datasets.macrodata.load_pandas().data
    return {
        "log realgdp": np.log(d["realgdp"].to_numpy()),
        "realinv": d["realinv"].to_numpy(),
        "sunspots": sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(),
        "nile": sm.datasets.nile.load_pandas().data["volume"].to_numpy(),
        "price level": 1e3 * np.exp(np.cumsum(0.01 * np.random.default_rng(3).normal(size=800))),
    }


@pytest.mark.parametrize("regression", ["c", "ct", "n"])
@pytest.mark.parametrize("name", list(real_series()))
def test_real_data_against_the_common_sample_oracle(name, regression):
    y = real_series()[name]
    max_lag = 8
    got = _cpp_core.fast_adf(y, max_lag, regression)
    lag, aic, tstat = common_sample_fit(y, max_lag, regression)
    assert got["used_lag"] == lag
    assert got["best_aic"] == pytest.approx(aic, rel=1e-10)
    assert got["adf_stat"] == pytest.approx(tstat, rel=1e-8)


@pytest.mark.parametrize("name", ["ar", "walk", "sunspots", "nile", "log realgdp"])
def test_scale_free(name):
    y = series(name, n=400, seed=12) if name in ("ar", "walk") else real_series()[name]
    base = _cpp_core.fast_adf(y, 8, "c")
    nobs = len(y) - 1 - 8
    # Squares of the differences are subnormal at 1e-160 and overflow beyond 1e154.
    for c in (1e-160, 1e-100, 1e-8, 1e-4, 1e4, 1e8, 1e100, 1e150, 1e200):
        got = _cpp_core.fast_adf(c * y, 8, "c")
        assert got["adf_stat"] == pytest.approx(base["adf_stat"], rel=1e-9)
        assert got["used_lag"] == base["used_lag"] and got["p_value"] == base["p_value"]
        # The AIC moves by nobs log(c^2), the same for every lag count.
        assert got["best_aic"] == pytest.approx(base["best_aic"] + 2 * nobs * math.log(c),
                                                rel=1e-9, abs=1e-6)
    # Powers of two change no digit of the statistic on either side of the rescaling.
    for e in (-900, -500, 500, 900):
        got = _cpp_core.fast_adf(np.ldexp(y, e), 8, "c")
        assert got["adf_stat"] == base["adf_stat"] and got["used_lag"] == base["used_lag"]
    # The stationary AR(1) of the report: -4.27 at scale 1, the same at 1e-7.
    rng = np.random.default_rng(5)
    ar = np.zeros(500)
    for t in range(1, 500):
        ar[t] = 0.5 * ar[t - 1] + rng.normal()
    assert _cpp_core.fast_adf(1e-7 * ar, 8)["p_value"] == _cpp_core.fast_adf(ar, 8)["p_value"]


def test_lag_counts_without_residual_degrees_of_freedom_are_skipped():
    # max_lag 10,000 on 10,006 points: 5 observations, so only lag counts 0 … 2 are fitted
    # (4 regressors or more for 5 observations are never built).
    y = series("walk", n=10_006, seed=8)
    got = _cpp_core.fast_adf(y, 10_000, "c")
    lag, aic, tstat = common_sample_fit(y, 10_000, "c", largest=2)
    assert got["used_lag"] == lag and got["best_aic"] == pytest.approx(aic, rel=1e-10)
    assert got["adf_stat"] == pytest.approx(tstat, rel=1e-8)
    # With a trend: 3 + k regressors, so lag counts 0 and 1.
    got = _cpp_core.fast_adf(y, 10_000, "ct")
    assert got["used_lag"] == common_sample_fit(y, 10_000, "ct", largest=1)[0]


def test_max_lag_conversion():
    y = series("walk", n=100)
    assert _cpp_core.fast_adf(y, np.int64(2)) == _cpp_core.fast_adf(y, 2)
    for bad in (2.0, 2**31, -2**31 - 1, None, "2"):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            _cpp_core.fast_adf(y, bad)


def test_boundary_conversions_and_in_place_views():
    y = series("ar", n=4000, seed=3)
    ref = _cpp_core.fast_adf(y, 4, "ct")
    wide = np.empty(2 * len(y))
    wide[::2] = y
    view = wide[::2]
    view.flags.writeable = False
    tracemalloc.start()
    got = _cpp_core.fast_adf(view, 4, "ct")
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert got == ref and peak < 8 * len(y) // 4  # no float64 copy of the input
    ints = np.arange(30, dtype=np.int64) % 7
    assert _cpp_core.fast_adf(ints, 1) == _cpp_core.fast_adf(ints.astype(float), 1)
    assert _cpp_core.fast_adf(ints.tolist(), 1) == _cpp_core.fast_adf(ints.astype(float), 1)
    with pytest.raises(ValueError, match="^array has incorrect number of dimensions: 2; expected 1$"):
        _cpp_core.fast_adf(np.zeros((10, 2)), 1)
    with pytest.raises(ValueError, match="^array has incorrect number of dimensions: 0; expected 1$"):
        _cpp_core.fast_adf(3.0, 1)

"""cpp_core.adf / kpss and their panels against statsmodels and arch on statsmodels' bundled data:
the statistic on the same sample, the lag choice, and MacKinnon's / KPSS's p-values and critical
values for the same statistic and sample size."""
import inspect
import math
import warnings

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from statsmodels.tsa.adfvalues import mackinnoncrit, mackinnonp
from statsmodels.tsa import stattools

import cpp_core

arch_unitroot = pytest.importorskip("arch.unitroot")


def _tuple_result(fn):
    # statsmodels 0.15 asks for result_object=False to keep returning plain tuples.
    if "result_object" in inspect.signature(fn).parameters:
        return lambda *a, **kw: fn(*a, result_object=False, **kw)
    return fn


adfuller = _tuple_result(stattools.adfuller)
sm_kpss = _tuple_result(stattools.kpss)


def _macro():
    return sm.datasets.macrodata.load_pandas().data


def _dated(values, start="1959-03-31", freq="QE"):
    return pd.Series(np.asarray(values, dtype=float),
                     index=pd.date_range(start, periods=len(values), freq=freq))


# Real series that ship with statsmodels: price-like levels, their logs, rates, counts.
DATA = {
    "log realgdp": lambda: _dated(np.log(_macro()["realgdp"])),
    "realgdp level": lambda: _dated(_macro()["realgdp"]),
    "infl": lambda: _dated(_macro()["infl"]),
    "unemp": lambda: _dated(_macro()["unemp"]),
    "sunspots": lambda: _dated(sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"],
                               "1700-12-31", "YE"),
    "nile": lambda: _dated(sm.datasets.nile.load_pandas().data["volume"], "1871-12-31", "YE"),
}


@pytest.fixture(params=list(DATA), scope="module")
def series(request):
    return DATA[request.param]()


@pytest.mark.parametrize("regression", ["c", "ct", "n"])
def test_adf_matches_statsmodels_and_arch(series, regression):
    r = cpp_core.adf(series, regression=regression)
    n = len(series)
    # The default max_lag is statsmodels' and the AIC choice on the common sample is the same.
    _, _, sm_lag, _, _, _ = adfuller(series, regression=regression, autolag="AIC")
    assert r.used_lag == sm_lag
    assert r.nobs == n - 1 - r.max_lag
    # The statistic comes from the common sample: the last nobs differences with used_lag
    # lagged differences, i.e. a fixed-lag fit on the series trimmed by max_lag - used_lag.
    trimmed = series.to_numpy()[r.max_lag - r.used_lag:]
    sm_stat = adfuller(trimmed, maxlag=r.used_lag, regression=regression, autolag=None)[0]
    arch_stat = arch_unitroot.ADF(trimmed, lags=r.used_lag, trend=regression).stat
    assert r.stat == pytest.approx(sm_stat, rel=1e-9, abs=1e-9)
    assert r.stat == pytest.approx(arch_stat, rel=1e-9, abs=1e-9)
    # p-value and critical values for the same statistic and sample size.
    assert abs(r.pvalue - mackinnonp(r.stat, regression=regression, N=1)) < 1e-12
    crit = mackinnoncrit(N=1, regression=regression, nobs=r.nobs)
    assert list(r.critical_values) == ["1%", "5%", "10%"]
    np.testing.assert_allclose(list(r.critical_values.values()), crit, rtol=0, atol=1e-12)


@pytest.mark.parametrize("regression", ["c", "ct"])
def test_kpss_matches_statsmodels_and_arch(series, regression):
    r = cpp_core.kpss(series, regression=regression)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' warning that the p-value is clipped
        stat, pvalue, lags, crit = sm_kpss(series, regression=regression, nlags="legacy")
    assert (r.nobs, r.used_lag) == (len(series), lags)
    assert r.stat == pytest.approx(stat, rel=1e-10)
    assert abs(r.pvalue - pvalue) < 1e-12
    assert r.critical_values == {k: crit[k] for k in ("1%", "5%", "10%")}
    assert r.stat == pytest.approx(arch_unitroot.KPSS(series, lags=lags, trend=regression).stat,
                                   rel=1e-10)


@pytest.mark.parametrize("regression", ["c", "ct", "n"])
def test_adf_pvalue_and_critical_values_over_the_whole_range(regression):
    # Both branches of the p-value surface, the clipped tails, and small to large samples.
    stats = np.concatenate([np.linspace(-25, 5, 601), [-1.61, -2.89, -1.04, 2.74, 0.7]])
    ours = cpp_core.adf_pvalue(stats, regression)
    ref = np.array([mackinnonp(s, regression=regression, N=1) for s in stats])
    np.testing.assert_allclose(ours, ref, rtol=0, atol=1e-12)
    assert isinstance(cpp_core.adf_pvalue(-2.0, regression), float)
    for nobs in (5, 20, 100, 1000, 10**6):
        np.testing.assert_allclose(
            list(cpp_core.adf_critical_values(nobs, regression).values()),
            mackinnoncrit(N=1, regression=regression, nobs=nobs), rtol=0, atol=1e-12)


@pytest.mark.parametrize("regression", ["c", "ct"])
def test_kpss_pvalue_interpolates_and_clips_like_statsmodels(regression):
    rng = np.random.default_rng(3)
    x = np.cumsum(rng.standard_normal(300))
    stats = np.linspace(0.0, 1.0, 401)
    crit = cpp_core.kpss_critical_values(regression)
    ours = cpp_core.kpss_pvalue(stats, regression)
    assert ours.min() == 0.01 and ours.max() == 0.10
    assert cpp_core.kpss_pvalue(crit["5%"], regression) == pytest.approx(0.05, abs=1e-15)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for lags in (0, 3, 30):  # statsmodels' p-value for its own statistic, as a spot check
            stat, p, _, _ = sm_kpss(x, regression=regression, nlags=lags)
            assert cpp_core.kpss_pvalue(stat, regression) == pytest.approx(p, abs=1e-12)


def test_nan_and_infinite_input_give_nan_statistic_and_pvalue_with_sane_critical_values():
    x = np.cumsum(np.random.default_rng(0).standard_normal(120))
    for bad in (np.nan, np.inf):
        y = x.copy()
        y[40] = bad
        a = cpp_core.adf(y, max_lag=4)
        assert math.isnan(a.stat) and math.isnan(a.pvalue) and a.used_lag == -1
        assert a.nobs == 115
        assert all(math.isfinite(v) for v in a.critical_values.values())
        k = cpp_core.kpss(y)
        assert math.isnan(k.stat) and math.isnan(k.pvalue)
    for fn in (cpp_core.adf_pvalue, cpp_core.kpss_pvalue):
        assert math.isnan(fn(math.nan))


def test_degenerate_series_report_nan_not_a_made_up_statistic():
    # A constant series makes every Dickey-Fuller regression singular; a series too short for
    # max_lag has no regression at all; zero nobs has no critical values.
    const = cpp_core.adf(np.ones(50), max_lag=2)
    assert math.isnan(const.stat) and math.isnan(const.pvalue) and const.used_lag == -1
    short = cpp_core.adf(np.arange(8.0), max_lag=3)
    assert (short.nobs, short.used_lag) == (4, -1) and math.isnan(short.pvalue)
    assert all(math.isnan(v) for v in cpp_core.adf_critical_values(0).values())
    k = cpp_core.kpss(np.full(30, 2.0))
    assert math.isnan(k.stat) and math.isnan(k.pvalue)


@pytest.mark.parametrize("scale", [1e8, 1.0])
def test_statistics_do_not_depend_on_the_units(scale):
    x = DATA["log realgdp"]()
    ref_adf, ref_kpss = cpp_core.adf(x), cpp_core.kpss(x, "ct")
    a, k = cpp_core.adf(x * scale), cpp_core.kpss(x * scale, "ct")
    assert a.used_lag == ref_adf.used_lag
    assert a.stat == pytest.approx(ref_adf.stat, rel=1e-8)
    assert k.stat == pytest.approx(ref_kpss.stat, rel=1e-8)


def test_kpss_is_unit_free_at_tiny_scale():
    x = DATA["log realgdp"]()
    assert cpp_core.kpss(x * 1e-8).stat == pytest.approx(cpp_core.kpss(x).stat, rel=1e-8)


def test_adf_is_unit_free_at_tiny_scale():
    x = DATA["log realgdp"]()
    assert cpp_core.adf(x * 1e-8).stat == pytest.approx(cpp_core.adf(x).stat, rel=1e-8)


def test_panels_take_dates_by_tickers_and_match_the_single_series_tests():
    m = _macro()
    dates = pd.date_range("1959-03-31", periods=len(m), freq="QE")
    Y = pd.DataFrame(np.log(m[["realgdp", "realcons", "realinv", "cpi"]].to_numpy()),
                     index=dates, columns=["GDP", "CONS", "INV", "CPI"])
    Y.iloc[:3, 3] = np.nan  # a ticker with missing history
    for regression in ("c", "ct"):
        adf = cpp_core.adf_panel(Y, regression=regression)
        kp = cpp_core.kpss_panel(Y, regression=regression)
        assert list(adf.index) == list(Y.columns) == list(kp.index)
        assert adf["used_lag"].dtype == np.int64 and kp["used_lag"].dtype == np.int64
        for ticker in ["GDP", "CONS", "INV"]:
            a = cpp_core.adf(Y[ticker], regression=regression)
            k = cpp_core.kpss(Y[ticker], regression=regression)
            assert adf.loc[ticker, "stat"] == a.stat and adf.loc[ticker, "pvalue"] == a.pvalue
            assert adf.loc[ticker, "used_lag"] == a.used_lag
            assert adf.loc[ticker, "nobs"] == a.nobs
            assert adf.loc[ticker, "crit_5%"] == a.critical_values["5%"]
            assert kp.loc[ticker, "stat"] == k.stat and kp.loc[ticker, "pvalue"] == k.pvalue
        assert math.isnan(adf.loc["CPI", "stat"]) and adf.loc["CPI", "used_lag"] == -1
        assert math.isnan(kp.loc["CPI", "pvalue"])
    # A plain 2-D array works too, tickers numbered.
    arr = cpp_core.adf_panel(Y[["GDP", "CONS"]].to_numpy())
    assert list(arr.index) == [0, 1]
    assert arr["stat"].tolist() == cpp_core.adf_panel(Y[["GDP", "CONS"]])["stat"].tolist()


def test_result_objects_and_summary():
    x = DATA["infl"]()
    a = cpp_core.adf(x, max_lag=np.int64(6), regression="ct")
    assert (a.max_lag, a.regression) == (6, "ct")
    assert isinstance(a.used_lag, int) and isinstance(a.nobs, int)
    text = a.summary()
    assert "unit root" in text and f"{a.stat:.4f}" in text and "5%" in text
    assert str(a) == text
    k = cpp_core.kpss(x, nlags=4)
    assert k.used_lag == 4 and "level stationary" in k.summary()
    with pytest.raises(AttributeError):
        a.stat = 0.0  # results are immutable


@pytest.mark.parametrize("call, error, match", [
    (lambda x: cpp_core.adf(x, regression="C"), ValueError, "regression"),
    (lambda x: cpp_core.adf(x, regression="ctt"), ValueError, "regression"),
    (lambda x: cpp_core.adf(x, regression="nc"), ValueError, "regression"),
    (lambda x: cpp_core.kpss(x, regression="n"), ValueError, "regression"),
    (lambda x: cpp_core.adf_panel(x.to_frame(), regression="Ct"), ValueError, "regression"),
    (lambda x: cpp_core.kpss_panel(x.to_frame(), regression=""), ValueError, "regression"),
    (lambda x: cpp_core.adf(x, autolag="BIC"), ValueError, "autolag"),
    (lambda x: cpp_core.adf(x, max_lag=-1), ValueError, "max_lag"),
    (lambda x: cpp_core.adf(x, max_lag=2.0), TypeError, "max_lag"),
    (lambda x: cpp_core.adf(x, max_lag=True), TypeError, "max_lag"),
    (lambda x: cpp_core.adf(x[:3]), ValueError, "too short"),
    (lambda x: cpp_core.kpss(x, nlags="auto"), ValueError, "auto"),
    (lambda x: cpp_core.kpss(x, nlags="12"), ValueError, "nlags"),
    (lambda x: cpp_core.kpss(x, nlags=len(x)), ValueError, "nlags"),
    (lambda x: cpp_core.kpss(x[:2]), ValueError, "at least 3"),
    (lambda x: cpp_core.adf(x.to_frame()), ValueError, "adf_panel"),
    (lambda x: cpp_core.adf_panel(x), ValueError, "DataFrame"),
    (lambda x: cpp_core.adf(None), TypeError, "None"),
])
def test_bad_arguments_raise_clear_errors(call, error, match):
    with pytest.raises(error, match=match):
        call(DATA["unemp"]())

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

import _cpp_core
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


def _assert_adf_equals_adfuller(r, x, **kwargs):
    """Every number of cpp_core.adf against adfuller on the same arguments, to 1e-9."""
    ref = adfuller(x, **kwargs)
    stat, pvalue, lag, nobs, crit = ref[:5]
    assert (r.used_lag, r.nobs) == (lag, nobs)
    assert r.stat == pytest.approx(stat, rel=1e-9, abs=1e-12)
    assert r.pvalue == pytest.approx(pvalue, rel=1e-9, abs=1e-15)
    assert list(r.critical_values) == ["1%", "5%", "10%"]
    np.testing.assert_allclose(list(r.critical_values.values()), list(crit.values()),
                               rtol=1e-12)
    if kwargs.get("autolag", "AIC") is None:
        assert math.isnan(r.icbest)
    else:
        assert r.icbest == pytest.approx(ref[5], rel=1e-9)


@pytest.mark.parametrize("regression", ["c", "ct", "ctt", "n"])
@pytest.mark.parametrize("autolag", ["AIC", "BIC", "t-stat", None])
def test_adf_matches_statsmodels_adfuller(series, regression, autolag):
    r = cpp_core.adf(series, regression=regression, autolag=autolag)
    _assert_adf_equals_adfuller(r, series.to_numpy(), regression=regression, autolag=autolag)


@pytest.mark.parametrize("regression", ["c", "ct", "n"])
@pytest.mark.parametrize("method", ["aic", "bic", "t-stat"])
def test_adf_matches_arch(regression, method):
    x = DATA["log realgdp"]()
    r = cpp_core.adf(x, regression=regression, autolag=method if method == "t-stat"
                     else method.upper())
    ref = arch_unitroot.ADF(x, trend=regression, method=method)
    assert r.used_lag == ref.lags and r.nobs == ref.nobs
    # (arch's p-values come from its own response surfaces, not MacKinnon's 1994 ones.)
    assert r.stat == pytest.approx(ref.stat, rel=1e-9)


@pytest.mark.parametrize("regression, max_lag, column, stat, pvalue, crit", [
    # Stata's dfuller on macrodata, as published in statsmodels' own tests (statistic and
    # p-value to 5 decimals; Stata's critical values are its own older surface, within 1.5e-2).
    ("c", 4, "realgdp", 0.97505319, 0.99399563, (-3.476, -2.883, -2.573)),
    ("ct", 4, "realgdp", -1.8566374, 0.67682968, (-4.007, -3.437, -3.137)),
    ("n", 4, "realgdp", 3.5227498, 0.99999, (-2.587, -1.950, -1.617)),
    ("c", 1, "infl", -4.3346988, 0.00038661, (-3.476, -2.883, -2.573)),
    ("ct", 1, "infl", -4.425093, 0.00199633, (-4.006, -3.437, -3.137)),
    ("n", 1, "infl", -2.4511596, 0.013747, (-2.587, -1.950, -1.617)),
])
def test_adf_reproduces_published_stata_values(regression, max_lag, column, stat, pvalue, crit):
    r = cpp_core.adf(_macro()[column], max_lag, regression, autolag=None)
    assert r.stat == pytest.approx(stat, abs=1e-5)
    assert r.pvalue == pytest.approx(pvalue, abs=1e-5)
    np.testing.assert_allclose(list(r.critical_values.values()), crit, rtol=0, atol=1.5e-2)


def test_adf_equals_adfuller_on_random_walks_and_ar1_series():
    # 150 random walks and 150 stationary AR(1) series, every regression and lag rule in turn:
    # the same numbers, so the same verdicts at 5 %.
    rng = np.random.default_rng(2024)
    rules = [(reg, lag) for reg in ("c", "ct", "ctt", "n") for lag in ("AIC", "BIC", "t-stat")]
    for i in range(300):
        e = rng.standard_normal(250)
        if i % 2:
            x = np.cumsum(e)
        else:
            x = np.empty_like(e)
            x[0] = e[0]
            for t in range(1, len(e)):
                x[t] = 0.8 * x[t - 1] + e[t]
        regression, autolag = rules[i % len(rules)]
        r = cpp_core.adf(x, regression=regression, autolag=autolag)
        _assert_adf_equals_adfuller(r, x, regression=regression, autolag=autolag)


def test_adf_refit_false_keeps_the_common_sample_of_the_core():
    x = np.log(_macro()["realgdp"])
    refit = cpp_core.adf(x, regression="ct")
    common = cpp_core.adf(x, regression="ct", refit=False)
    core = _cpp_core.fast_adf(x.to_numpy(), refit.max_lag, "ct")
    assert common.nobs == len(x) - 1 - common.max_lag < refit.nobs
    assert common.used_lag == core["used_lag"]
    assert common.stat == pytest.approx(core["adf_stat"], rel=1e-10)
    # On log real GDP the two conventions give other verdicts (statsmodels: p = 0.389).
    assert refit.pvalue == pytest.approx(0.3888, abs=1e-4) and common.pvalue < 0.05


def test_adf_max_lag_bound_names_the_largest_usable_lag():
    x = np.random.default_rng(0).normal(size=300).cumsum()
    with pytest.raises(ValueError, match="largest usable max_lag is 148"):
        cpp_core.adf(x, 200)
    with pytest.raises(ValueError, match="largest usable max_lag is 146"):
        cpp_core.adf(x, 147, regression="ctt")
    assert cpp_core.adf(x, 148, autolag=None).used_lag == 148
    with pytest.raises(ValueError, match="too short"):
        cpp_core.adf(x[:5], regression="ct")


def test_kpss_matches_statsmodels_and_arch(series):
    for regression in ("c", "ct"):
        for nlags in ("auto", "legacy", 4):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # both warn when the p-value is clipped
                r = cpp_core.kpss(series, regression=regression, nlags=nlags)
                stat, pvalue, lags, crit = sm_kpss(series, regression=regression, nlags=nlags)
            assert (r.nobs, r.used_lag) == (len(series), lags)
            assert r.stat == pytest.approx(stat, rel=1e-10)
            assert r.pvalue == pytest.approx(pvalue, rel=1e-12)
            assert r.critical_values == crit
            arch = arch_unitroot.KPSS(series, lags=lags, trend=regression).stat
            assert r.stat == pytest.approx(arch, rel=1e-10)


@pytest.mark.parametrize("dataset, column, regression, lags", [
    # Hobijn et al.'s automatic lag counts published in statsmodels' tests (against SAS 9.3).
    ("macrodata", "realgdp", "c", 9),
    ("sunspots", "SUNACTIVITY", "c", 7),
    ("nile", "volume", "c", 5),
    ("randhie", "lncoins", "ct", 75),
    ("modechoice", "invt", "ct", 18),
])
def test_kpss_auto_lags_are_the_published_ones(dataset, column, regression, lags):
    x = getattr(sm.datasets, dataset).load_pandas().data[column]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", cpp_core.InterpolationWarning)
        assert cpp_core.kpss(x, regression).used_lag == lags


def test_kpss_warns_when_the_pvalue_is_clipped():
    x = np.log(_macro()["realgdp"])
    with pytest.warns(cpp_core.InterpolationWarning, match="smaller"):
        assert cpp_core.kpss(x).pvalue == 0.01
    noise = np.random.default_rng(5).standard_normal(400)
    with pytest.warns(cpp_core.InterpolationWarning, match="greater"):
        assert cpp_core.kpss(noise).pvalue == 0.10
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert 0.01 < cpp_core.kpss(_macro()["infl"], nlags=8).pvalue < 0.10


@pytest.mark.parametrize("regression", ["c", "ct", "ctt", "n"])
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
    # An exact line with a constant: no variation left in the differences.
    line = cpp_core.adf(np.arange(40.0), max_lag=2)
    assert math.isnan(line.stat) and line.used_lag == -1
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


@pytest.mark.filterwarnings("ignore::cpp_core.InterpolationWarning")
def test_kpss_is_unit_free_at_tiny_scale():
    x = DATA["log realgdp"]()
    assert cpp_core.kpss(x * 1e-8).stat == pytest.approx(cpp_core.kpss(x).stat, rel=1e-8)


def test_adf_is_unit_free_at_tiny_scale():
    x = DATA["log realgdp"]()
    assert cpp_core.adf(x * 1e-8).stat == pytest.approx(cpp_core.adf(x).stat, rel=1e-8)


def _log_macro_panel():
    m = _macro()
    dates = pd.date_range("1959-03-31", periods=len(m), freq="QE")
    return pd.DataFrame(np.log(m[["realgdp", "realcons", "realinv", "cpi"]].to_numpy()),
                        index=dates, columns=["GDP", "CONS", "INV", "CPI"])


def test_ragged_panels_trim_each_series_and_match_the_single_series_tests():
    Y = _log_macro_panel()
    Y.iloc[:12, 3] = np.nan   # listed late
    Y.iloc[-7:, 2] = np.nan   # delisted
    Y.iloc[:3, 1] = np.nan
    Y.iloc[-2:, 1] = np.nan   # both
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a ragged panel is normal: no warning
        adf = cpp_core.adf_panel(Y, regression="ct", autolag="BIC")
        kp = cpp_core.kpss_panel(Y, regression="c", nlags="auto")
    assert list(adf.index) == list(Y.columns) == list(kp.index)
    assert adf["used_lag"].dtype == np.int64 and kp["used_lag"].dtype == np.int64
    for ticker in Y:
        x = Y[ticker].dropna()
        a = cpp_core.adf(x, regression="ct", autolag="BIC")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", cpp_core.InterpolationWarning)
            k = cpp_core.kpss(x, regression="c", nlags="auto")
        row = adf.loc[ticker]
        assert (row["stat"], row["pvalue"], row["icbest"]) == (a.stat, a.pvalue, a.icbest)
        assert (row["used_lag"], row["nobs"], row["max_lag"]) == (a.used_lag, a.nobs, a.max_lag)
        assert row["crit_5%"] == pytest.approx(a.critical_values["5%"], rel=1e-15)
        assert (kp.loc[ticker, "stat"], kp.loc[ticker, "used_lag"]) == (k.stat, k.used_lag)
        assert kp.loc[ticker, "nobs"] == len(x) and kp.loc[ticker, "pvalue"] == k.pvalue
    # The reproducer: a series listed ten rows late is tested, not NaN.
    R = pd.DataFrame(np.random.default_rng(1).normal(size=(300, 3)).cumsum(0), columns=list("abc"))
    late = cpp_core.adf_panel(R.assign(a=R.a.where(R.index >= 10)))
    assert late.loc["a", "stat"] == cpp_core.adf(R.a[10:]).stat and late.loc["a", "nobs"] > 0


def test_interior_gaps_give_nan_with_one_warning_naming_the_columns():
    Y = _log_macro_panel()
    Y.iloc[[40, 90], 1] = np.nan
    Y.iloc[100, 3] = np.nan
    Y.iloc[:173, 2] = np.nan  # 30 values: too short for max_lag=20
    with pytest.warns(RuntimeWarning) as record:
        adf = cpp_core.adf_panel(Y, max_lag=20)
    messages = [str(w.message) for w in record]
    assert len(messages) == 2
    assert "CONS, CPI" in messages[0] and "INV" in messages[1]
    assert adf[["stat", "pvalue", "crit_5%"]].loc[["CONS", "CPI", "INV"]].isna().all().all()
    assert (adf.loc[["CONS", "CPI", "INV"], "used_lag"] == -1).all()
    assert adf.loc["GDP", "stat"] == cpp_core.adf(Y["GDP"], max_lag=20).stat
    with pytest.warns(RuntimeWarning, match="CONS, CPI"):
        kp = cpp_core.kpss_panel(Y)
    assert kp.loc[["CONS", "CPI"], "stat"].isna().all() and np.isfinite(kp.loc["INV", "stat"])
    # A plain 2-D array works too, tickers numbered.
    arr = cpp_core.adf_panel(Y[["GDP"]].to_numpy())
    assert list(arr.index) == [0] and arr["stat"][0] == adf.loc["GDP", "stat"]


def test_result_objects_and_summary():
    x = DATA["infl"]()
    a = cpp_core.adf(x, max_lag=np.int64(6), regression="ct")
    assert (a.max_lag, a.regression) == (6, "ct")
    assert isinstance(a.used_lag, int) and isinstance(a.nobs, int)
    text = a.summary()
    assert "unit root" in text and f"{a.stat:.4f}" in text and "5%" in text
    assert str(a) == text
    assert a.best_aic == a.icbest and "AIC" in text
    assert math.isnan(cpp_core.adf(x, autolag="BIC").best_aic)
    k = cpp_core.kpss(x, nlags=4)
    assert k.used_lag == 4 and "level stationary" in k.summary()
    with pytest.raises(AttributeError):
        a.stat = 0.0  # results are immutable


@pytest.mark.parametrize("call, error, match", [
    (lambda x: cpp_core.adf(x, regression="C"), ValueError, "regression"),
    (lambda x: cpp_core.adf(x, regression="nc"), ValueError, "regression"),
    (lambda x: cpp_core.kpss(x, regression="n"), ValueError, "regression"),
    (lambda x: cpp_core.adf_panel(x.to_frame(), regression="Ct"), ValueError, "regression"),
    (lambda x: cpp_core.kpss_panel(x.to_frame(), regression=""), ValueError, "regression"),
    (lambda x: cpp_core.adf(x, autolag="HQIC"), ValueError, "autolag"),
    (lambda x: cpp_core.adf_panel(x.to_frame(), max_lag=-2), ValueError, "max_lag"),
    (lambda x: cpp_core.adf(x, max_lag=-1), ValueError, "max_lag"),
    (lambda x: cpp_core.adf(x, max_lag=2.0), TypeError, "max_lag"),
    (lambda x: cpp_core.adf(x, max_lag=True), TypeError, "max_lag"),
    (lambda x: cpp_core.adf(x[:3]), ValueError, "too short"),
    (lambda x: cpp_core.kpss(x, nlags=None), TypeError, "nlags"),
    (lambda x: cpp_core.kpss_panel(x.to_frame(), nlags="Auto"), ValueError, "nlags"),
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

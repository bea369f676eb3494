"""cpp_core.coint against statsmodels' coint (method "aeg"), its MacKinnon surfaces and arch's
engle_granger: the statistic, p-value, critical values, lag and cointegrating vector on
statsmodels' macrodata and on seeded pairs, and the input rules."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from statsmodels.regression.linear_model import OLS
from statsmodels.tsa.adfvalues import mackinnoncrit, mackinnonp
from statsmodels.tsa.stattools import adfuller, coint as sm_coint
from statsmodels.tsa.tsatools import add_trend

import cpp_core
from cpp_core import _coint_tables

arch_unitroot = pytest.importorskip("arch.unitroot")


def _macro_logs():
    m = sm.datasets.macrodata.load_pandas().data
    return np.log(m[["realgdp", "realcons", "realinv", "realgovt"]]).set_axis(
        pd.period_range("1959Q1", periods=len(m), freq="Q"))


def _sm_lag(y, X, trend, max_lag):
    # statsmodels' coint does not report its lag: the same adfuller on its hedge residual does.
    xx = X if trend == "n" else add_trend(X, trend=trend, prepend=False)
    resid = OLS(y, xx).fit().resid
    return adfuller(resid, maxlag=max_lag, autolag="aic", regression="n", result_object=False)[2]


def _seeded_system(n, k, seed, cointegrated):
    rng = np.random.default_rng(seed)
    X = 50.0 + rng.normal(size=(n, k)).cumsum(axis=0)
    if cointegrated:
        ar = np.zeros(n)
        for t in range(1, n):
            ar[t] = 0.8 * ar[t - 1] + rng.normal()
        y = 3.0 + X @ np.linspace(0.5, 1.5, k) + ar
    else:
        y = 40.0 + rng.normal(size=n).cumsum()
    return y, X


def _assert_matches_statsmodels(y, X, trend, max_lag=None):
    ours = cpp_core.coint(y, X, trend=trend, max_lag=max_lag)
    stat, pvalue, crit = sm_coint(y, X, trend=trend, maxlag=max_lag)
    assert ours.stat == pytest.approx(stat, rel=1e-9)
    assert ours.pvalue == pytest.approx(pvalue, rel=1e-6, abs=1e-12)
    np.testing.assert_array_equal(np.array(list(ours.critical_values.values())), crit)
    assert ours.used_lag == _sm_lag(np.asarray(y), np.asarray(X), trend, max_lag)
    return ours


@pytest.mark.parametrize("trend", ["c", "ct", "n"])
@pytest.mark.parametrize("k", [1, 2, 3])
def test_macrodata_matches_statsmodels(trend, k):
    L = _macro_logs()
    r = _assert_matches_statsmodels(L["realcons"].to_numpy(), L.iloc[:, [0, 2, 3][:k]].to_numpy(),
                                    trend)
    assert r.n_vars == k + 1 and r.nobs == len(L) - 1 - r.used_lag


@pytest.mark.parametrize("trend", ["c", "ct", "n"])
@pytest.mark.parametrize("k,cointegrated,seed", [(1, True, 1), (1, False, 2), (2, True, 3),
                                                 (3, False, 4), (3, True, 5)])
def test_seeded_systems_match_statsmodels(trend, k, cointegrated, seed):
    y, X = _seeded_system(400, k, seed, cointegrated)
    _assert_matches_statsmodels(y, X, trend, max_lag=8)


def test_log_prices_and_levels_at_any_scale():
    # Price levels near 1e4 with a tight spread, and their logs, scaled by 1e-8 and 1e8: the
    # statistic and the lag do not move.
    rng = np.random.default_rng(7)
    x = 1e4 * np.exp(rng.normal(scale=0.01, size=1000).cumsum())
    y = 0.7 * x + 5.0 * np.sin(np.arange(1000) / 7.0) + rng.normal(size=1000)
    for a, b in ((y, x), (np.log(y), np.log(x))):
        stat = sm_coint(a, b, maxlag=10)[0]
        lag = _sm_lag(a, b, "c", 10)
        for scale in (1e-8, 1.0, 1e8):
            ours = cpp_core.coint(scale * a, scale * b, max_lag=10)
            assert ours.stat == pytest.approx(stat, rel=1e-9) and ours.used_lag == lag


def test_mackinnon_surfaces_match_statsmodels():
    stats = np.r_[-np.inf, np.linspace(-30.0, 3.0, 331)]
    for trend in ("c", "ct", "n"):
        for n_vars in range(1, 7):
            ours = _coint_tables.coint_pvalue_array(stats, trend, n_vars)
            ref = [mackinnonp(s, regression=trend, N=n_vars) for s in stats]
            np.testing.assert_allclose(ours, ref, rtol=1e-12, atol=1e-300)
            if trend != "n":
                for nobs in (20, 99, 249, 1000):
                    crit = _coint_tables.coint_critical_values(nobs, trend, n_vars)
                    np.testing.assert_array_equal(list(crit.values()),
                                                  mackinnoncrit(N=n_vars, regression=trend, nobs=nobs))


def _arch_bivariate():
    # The bivariate sample of arch's cointegration tests (arch/tests/unitroot/cointegration_data.py).
    g = np.random.RandomState([12839028, 3092183, 902813])
    e = g.standard_normal((2000, 2))
    phi = g.random_sample((3, 2, 2))
    phi[:, 0, 0] *= 0.8 / phi[:, 0, 0].sum()
    phi[:, 1, 1] *= 0.8 / phi[:, 1, 1].sum()
    phi[:, 0, 1] *= 0.2 / phi[:, 0, 1].sum()
    phi[:, 1, 0] *= 0.2 / phi[:, 1, 0].sum()
    y = e.copy()
    for i in range(3, y.shape[0]):
        y[i] = e[i]
        for j in range(3):
            y[i] += (phi[j] @ y[i - j - 1].T).T
    y = y[-1000:]
    return y[:, 0], y[:, 1:]


def _arch_trivariate():
    # Its trivariate sample: y0 = 10 + 0.75 y1 + 0.25 y2 + noise, rotated.
    rs = np.random.RandomState([922019, 12882912, 192010, 10189, 109981])
    nobs, burn = 1000, 100
    e = rs.standard_normal((nobs + burn, 3))
    y = e.copy()
    for i in range(1, 3):
        roots = np.ones(3)
        roots[1:] = rs.random_sample(2)
        ar = -np.poly(roots)[1:]
        lags = np.arange(1, 4)
        for j in range(3, nobs + burn):
            y[j, i] = y[j - lags, i] @ ar + e[j, i]
    y[:, 0] = 10 + 0.75 * y[:, 1] + 0.25 * y[:, 2] + e[:, 0]
    y = y[burn:]
    theta = np.pi * (2 * rs.random_sample(3) - 1)
    rot = np.eye(3)
    idx = 0
    for i in range(3):
        for j in range(i + 1, 3):
            c, s = np.cos(theta[idx]), np.sin(theta[idx])
            r = np.eye(3)
            r[j, j] = r[i, i] = c
            r[i, j] = -s
            r[j, i] = s
            rot = rot @ r
            idx += 1
    y = y @ rot
    return y[:, 0], y[:, 1:]


@pytest.mark.parametrize("sample", [_arch_bivariate, _arch_trivariate])
@pytest.mark.parametrize("trend", ["c", "ct", "n"])
def test_arch_engle_granger_data(sample, trend):
    y, X = sample()
    ours = cpp_core.coint(y, X, trend=trend, max_lag=12)
    ref = arch_unitroot.engle_granger(y, X, trend=trend, max_lags=12, method="aic")
    assert ours.stat == pytest.approx(ref.stat, rel=1e-9)
    assert ours.used_lag == ref.lags
    # arch's vector is (1, -slopes, -deterministic terms).
    vec = ref.cointegrating_vector.to_numpy()
    slopes = [v for key, v in ours.coefficients.items() if key not in ("const", "trend")]
    np.testing.assert_allclose(-vec[1:1 + X.shape[1]], slopes, rtol=1e-9)
    if trend != "n":
        assert -vec[1 + X.shape[1]] == pytest.approx(ours.coefficients["const"], rel=1e-9, abs=1e-9)


def test_result_object_and_pandas():
    L = _macro_logs()
    r = cpp_core.coint(L["realcons"], L[["realgdp", "realinv"]], trend="ct")
    stat, pvalue, crit = r  # unpacks like statsmodels' result
    assert (stat, pvalue) == (r.stat, r.pvalue) and crit.shape == (3,)
    assert list(r.coefficients) == ["const", "trend", "realgdp", "realinv"]
    fitted = r.coefficients["const"] + r.coefficients["trend"] * np.arange(1, len(L) + 1) \
        + L[["realgdp", "realinv"]].to_numpy() @ [r.coefficients["realgdp"], r.coefficients["realinv"]]
    assert r.resid.index.equals(L.index)
    np.testing.assert_allclose(r.resid.to_numpy(), L["realcons"].to_numpy() - fitted, atol=1e-12)
    assert "Engle-Granger" in r.summary() and f"{r.stat:.4f}" in str(r)
    assert cpp_core.coint(L["realcons"].to_numpy(), L["realgdp"].to_numpy()).coefficients.keys() \
        == {"const", "x1"}


def test_half_life_of_a_known_spread():
    # An AR(1) spread with phi = 0.9 (half-life ln 2 / -ln 0.9 = 6.58 days) and no lags needed.
    rng = np.random.default_rng(11)
    n = 20_000
    x = rng.normal(size=n).cumsum()
    s = np.zeros(n)
    for t in range(1, n):
        s[t] = 0.9 * s[t - 1] + rng.normal()
    r = cpp_core.coint(2.0 + 0.5 * x + s, x, max_lag=0)
    assert r.half_life == pytest.approx(math.log(2) / -math.log(0.9), rel=0.05)
    assert r.pvalue < 1e-6


def test_collinear_regression_is_not_tested():
    x = np.random.default_rng(3).normal(size=300).cumsum()
    with pytest.warns(cpp_core.CollinearityWarning):
        r = cpp_core.coint(2.0 * x + 1.0, x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert sm_coint(2.0 * x + 1.0, x)[0] == -np.inf
    assert (r.stat, r.pvalue, r.used_lag) == (-np.inf, 0.0, -1)


def test_missing_values_give_nan():
    y, X = _seeded_system(200, 1, 9, True)
    y[17] = np.nan
    r = cpp_core.coint(y, X)
    assert math.isnan(r.stat) and math.isnan(r.pvalue) and r.used_lag == -1
    assert np.isnan(r.resid).all() and not math.isnan(r.critical_values["5%"])


@pytest.mark.parametrize("kwargs,message", [
    (dict(trend="ctt"), "trend must be one of"),
    (dict(autolag="t-stat"), "autolag must be"),
    (dict(max_lag=100), "max_lag must be at most"),
    (dict(max_lag=-1), "max_lag"),
    (dict(X=np.ones((200, 6))), "at most 5 regressors"),
    (dict(X=np.ones(199)), "as many rows"),
    (dict(X=np.c_[np.arange(200.0), 2 * np.arange(200.0)]), "collinear"),
])
def test_bad_arguments(kwargs, message):
    y, X = _seeded_system(200, 1, 9, True)
    args = dict(y=y, X=X) | kwargs
    with pytest.raises((ValueError, TypeError), match=message):
        cpp_core.coint(**args)


def test_too_short_and_misaligned():
    with pytest.raises(ValueError, match="too short"):
        cpp_core.coint([1.0], [2.0])
    a = pd.Series(np.arange(50.0) ** 1.5)
    with pytest.raises(ValueError, match="share their index"):
        cpp_core.coint(a, a.shift(1).dropna())

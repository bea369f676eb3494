"""Augmented Dickey-Fuller and KPSS tests with statsmodels-grade p-values and critical values.

The statistics are the core's own (``_cpp_core.fast_adf``, ``fast_kpss`` and their panel
forms); this module validates the arguments, and computes the p-values and critical values
from the published response surfaces (see :mod:`cpp_core._critical_values`): MacKinnon (1994)
p-values and MacKinnon (2010) critical values for ADF, the Kwiatkowski et al. (1992) table
with linear interpolation for KPSS, as statsmodels does.
"""
# A number gives a float, an array_like an ndarray; a number is an array_like too, as intended.
# mypy: disable-error-code="overload-overlap"
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Literal, overload

import numpy as np
import numpy.typing as npt

import _cpp_core

from . import _critical_values as cv
from ._args import as_float_array, as_int, is_frame, is_pandas, pandas_module
from ._typing import FloatArray, Number

if TYPE_CHECKING:
    import pandas

__all__ = [
    "ADFResult",
    "KPSSResult",
    "adf",
    "kpss",
    "adf_panel",
    "kpss_panel",
    "adf_pvalue",
    "adf_critical_values",
    "kpss_pvalue",
    "kpss_critical_values",
]

ADFRegression = Literal["c", "ct", "n"]
KPSSRegression = Literal["c", "ct"]
ADF_REGRESSIONS = ("c", "ct", "n")
KPSS_REGRESSIONS = ("c", "ct")
_ADF_TERMS = {"c": "constant", "ct": "constant and linear trend", "n": "none"}
_KPSS_NULL = {"c": "level", "ct": "trend"}


def _regression(value: object, allowed: tuple[str, ...], test: str) -> Any:
    if not isinstance(value, str) or value not in allowed:
        raise ValueError(f"{test} regression must be one of {', '.join(map(repr, allowed))}, "
                         f"got {value!r}")
    return value


def _series(x: object) -> npt.NDArray[np.float64]:
    if is_frame(x):
        raise ValueError("x must be one series; use adf_panel or kpss_panel for a DataFrame")
    y = as_float_array(x, "x")
    if y.ndim != 1:
        raise ValueError(f"x must be one-dimensional, got shape {y.shape}")
    return y


def _schwert_lags(n: int) -> int:
    """Schwert's (1989) lag count ceil(12 (n/100)^(1/4)) for a series of n observations."""
    return int(math.ceil(12.0 * math.pow(n / 100.0, 0.25)))


def _default_adf_max_lag(n: int, regression: str) -> int:
    # Schwert's rule, capped so that the regression keeps more rows than regressors, as
    # statsmodels' adfuller does.
    ntrend = 0 if regression == "n" else len(regression)
    lag = min(n // 2 - ntrend - 1, _schwert_lags(n))
    if lag < 0:
        raise ValueError(f"a series of {n} observations is too short for the ADF regression "
                         f"with regression={regression!r}")
    return lag


def _adf_max_lag(max_lag: object, n: int, regression: str) -> int:
    if max_lag is None:
        return _default_adf_max_lag(n, regression)
    return as_int(max_lag, "max_lag", minimum=0)


def _autolag(autolag: object) -> None:
    if autolag != "AIC":
        raise ValueError(f"autolag must be 'AIC' (the lag count is chosen by AIC), got "
                         f"{autolag!r}")


def _kpss_lags(nlags: object, n: int) -> int:
    if isinstance(nlags, str):
        if nlags == "legacy":
            # Kwiatkowski et al. (1992) with Schwert's rule, at most n - 1.
            return max(0, min(_schwert_lags(n), n - 1))
        if nlags == "auto":
            raise ValueError("nlags='auto' (Hobijn et al.'s data-dependent bandwidth) is not "
                             "available: pass 'legacy' or a number of lags")
        raise ValueError(f"nlags must be 'legacy' or an integer, got {nlags!r}")
    lags = as_int(nlags, "nlags", minimum=0)
    if n > 0 and lags >= n:
        raise ValueError(f"nlags ({lags}) must be smaller than the number of observations ({n})")
    return lags


def _format_levels(values: dict[str, float]) -> str:
    return ", ".join(f"{k}: {v:.4f}" for k, v in values.items())


def _summary(result: Any, title: str, hypotheses: list[str], lag_note: str = "") -> str:
    """The plain-text report of a unit-root or stationarity test result: the title, the lines
    that state the null hypothesis, then the statistic, p-value, lags, observations and the
    critical values."""
    return "\n".join([
        title,
        "=" * len(title),
        *hypotheses,
        f"Test statistic:  {result.stat:.4f}",
        f"P-value:         {result.pvalue:.4f}",
        f"Lags used:       {result.used_lag}{lag_note}",
        f"Observations:    {result.nobs}",
        f"Critical values: {_format_levels(result.critical_values)}",
    ])


@dataclass(frozen=True)
class ADFResult:
    """Result of :func:`adf`.

    Attributes
    ----------
    stat : float
        The ADF t-statistic of the lagged level; NaN when the series is too short, holds a
        NaN or infinity, or no lag count gives a solvable regression.
    pvalue : float
        MacKinnon's (1994) approximate p-value of ``stat``; NaN when ``stat`` is NaN.
    critical_values : dict of str to float
        MacKinnon's (2010) critical values at ``nobs`` under the keys ``"1%"``, ``"5%"`` and
        ``"10%"``; NaN when ``nobs`` is not positive.
    nobs : int
        Rows of the Dickey-Fuller regression: n - 1 - max_lag, the common sample on which
        every lag count is compared and the statistic computed (0 when the series is shorter).
    used_lag : int
        Number of lagged differences chosen by AIC; -1 when none was chosen.
    regression : str
        Deterministic terms: ``"c"``, ``"ct"`` or ``"n"``.
    max_lag : int
        Largest lag count tried.
    best_aic : float
        AIC of the chosen regression (NaN when none was chosen).
    """

    stat: float
    pvalue: float
    critical_values: dict[str, float] = field(repr=False)
    nobs: int
    used_lag: int
    regression: str
    max_lag: int
    best_aic: float = field(repr=False)

    def summary(self) -> str:
        """A plain-text report of the test."""
        return _summary(self, "Augmented Dickey-Fuller test", [
            "Null hypothesis: the series has a unit root",
            f"Deterministic terms: {_ADF_TERMS[self.regression]} ({self.regression!r})",
        ], f" (chosen by AIC from 0..{self.max_lag})")

    def __str__(self) -> str:
        return self.summary()


@dataclass(frozen=True)
class KPSSResult:
    """Result of :func:`kpss`.

    Attributes
    ----------
    stat : float
        The KPSS statistic; NaN when the series holds a NaN or its long-run variance is zero.
    pvalue : float
        p-value interpolated in Kwiatkowski et al.'s (1992) table and clipped to
        [0.01, 0.10] outside it (the true p-value is smaller than 0.01 or larger than 0.10
        there); NaN when ``stat`` is NaN.
    critical_values : dict of str to float
        The table's critical values under the keys ``"1%"``, ``"5%"`` and ``"10%"``.
    nobs : int
        Length of the series.
    used_lag : int
        Number of autocovariance lags in the Bartlett long-run variance.
    regression : str
        ``"c"`` (level stationarity) or ``"ct"`` (trend stationarity).
    """

    stat: float
    pvalue: float
    critical_values: dict[str, float] = field(repr=False)
    nobs: int
    used_lag: int
    regression: str

    def summary(self) -> str:
        """A plain-text report of the test."""
        return _summary(self, "KPSS stationarity test", [
            f"Null hypothesis: the series is {_KPSS_NULL[self.regression]} stationary",
        ])

    def __str__(self) -> str:
        return self.summary()


def adf(x: Any, max_lag: int | None = None, regression: ADFRegression = "c",
        autolag: Literal["AIC"] = "AIC") -> ADFResult:
    """Augmented Dickey-Fuller unit-root test.

    Fits the regression of the first difference on the lagged level, the deterministic terms
    and 0 to ``max_lag`` lagged differences on one common sample, chooses the lag count by AIC
    and reports the t-statistic of the lagged level at that count.

    Parameters
    ----------
    x : Series or array_like
        The series (one-dimensional). Drop missing values first: a NaN or infinity anywhere
        gives a NaN statistic.
    max_lag : int, optional
        Largest number of lagged differences tried. Default: Schwert's rule
        ceil(12 (n/100)^(1/4)), capped at n // 2 - (number of deterministic terms) - 1 as in
        statsmodels' ``adfuller``.
    regression : {'c', 'ct', 'n'}, default 'c'
        Deterministic terms: constant, constant and linear trend, or none.
    autolag : {'AIC'}, default 'AIC'
        The lag count is chosen by the Akaike criterion; other criteria are not available.

    Returns
    -------
    ADFResult
        ``stat``, ``pvalue``, ``critical_values``, ``nobs``, ``used_lag``, ``regression``,
        ``max_lag``, ``best_aic`` and ``summary()``. A series too short for ``max_lag``
        (fewer than 5 regression rows) gives a NaN statistic and p-value, and ``used_lag``
        -1.

    Raises
    ------
    ValueError
        For an unknown ``regression`` or ``autolag``, a negative ``max_lag``, a series too
        short for the default ``max_lag``, or a DataFrame or 2-D array.
    TypeError
        If ``max_lag`` is not an integer.

    Notes
    -----
    statsmodels refits the chosen lag count on the longer sample it allows; here the statistic
    comes from the common sample, so ``nobs`` is n - 1 - max_lag whatever lag is chosen.
    """
    regression = _regression(regression, ADF_REGRESSIONS, "ADF")
    _autolag(autolag)
    y = _series(x)
    n = len(y)
    lag = _adf_max_lag(max_lag, n, regression)
    nobs = max(n - 1 - lag, 0)
    # The core reports a test it could not run (non-finite values, no solvable lag count, a
    # series too short) as a NaN statistic with used_lag -1.
    raw = _cpp_core.fast_adf(y, lag, regression, "AIC")
    used_lag = int(raw["used_lag"])
    stat = float(raw["adf_stat"])
    best_aic = float(raw.get("best_aic", math.nan))
    pvalue = float(cv.adf_pvalue_array(np.float64(stat), regression))
    return ADFResult(stat=stat, pvalue=pvalue,
                     critical_values=cv.adf_critical_values(nobs, regression),
                     nobs=nobs, used_lag=used_lag, regression=regression, max_lag=lag,
                     best_aic=best_aic)


def kpss(x: Any, regression: KPSSRegression = "c",
         nlags: Literal["legacy"] | int = "legacy") -> KPSSResult:
    """KPSS test of the null hypothesis that a series is level or trend stationary.

    Parameters
    ----------
    x : Series or array_like
        The series (one-dimensional, at least 3 values). A NaN anywhere gives a NaN statistic.
    regression : {'c', 'ct'}, default 'c'
        ``'c'``: stationary around a level; ``'ct'``: around a linear trend.
    nlags : 'legacy' or int, default 'legacy'
        Lags of the Bartlett long-run variance: ``'legacy'`` is Kwiatkowski et al.'s
        ceil(12 (n/100)^(1/4)) capped at n - 1 (statsmodels' ``nlags='legacy'``); an integer
        in [0, n) is used as given.

    Returns
    -------
    KPSSResult
        ``stat``, ``pvalue``, ``critical_values``, ``nobs``, ``used_lag``, ``regression`` and
        ``summary()``.

    Raises
    ------
    ValueError
        For an unknown ``regression``, ``nlags='auto'`` or another string, ``nlags`` outside
        [0, n), a series shorter than 3, or a DataFrame or 2-D array.
    TypeError
        If ``nlags`` is neither a string nor an integer.
    """
    regression = _regression(regression, KPSS_REGRESSIONS, "KPSS")
    y = _series(x)
    n = len(y)
    if n < 3:
        raise ValueError(f"the KPSS test needs at least 3 observations, got {n}")
    lags = _kpss_lags(nlags, n)
    raw = _cpp_core.fast_kpss(y, regression, str(lags))
    stat = float(raw["kpss_stat"])
    if not math.isfinite(stat):
        stat = math.nan
    return KPSSResult(stat=stat, pvalue=float(cv.kpss_pvalue_array(np.float64(stat), regression)),
                      critical_values=cv.kpss_critical_values(regression), nobs=n,
                      used_lag=lags, regression=regression)


def _panel(Y: Any) -> tuple[npt.NDArray[np.float64], Any]:
    """The dates x tickers values and the tickers (a RangeIndex for arrays)."""
    pd = pandas_module()
    if is_frame(Y):
        return as_float_array(Y, "Y"), Y.columns
    if is_pandas(Y):
        raise ValueError("pass a dates x tickers DataFrame; for one Series use adf or kpss")
    values = as_float_array(Y, "Y")
    if values.ndim != 2:
        raise ValueError(f"Y must be two-dimensional (dates x series), got shape {values.shape}")
    return values, pd.RangeIndex(values.shape[1])


def _with_critical_values(data: dict[str, Any], values: dict[str, float], count: int) -> None:
    for level, value in values.items():
        data[f"crit_{level}"] = np.full(count, value)


def adf_panel(Y: Any, max_lag: int | None = None, regression: ADFRegression = "c",
              autolag: Literal["AIC"] = "AIC") -> pandas.DataFrame:
    """:func:`adf` on every column of a dates x tickers DataFrame in one call.

    Parameters
    ----------
    Y : DataFrame or 2-D array_like
        One series per column, time along the rows.
    max_lag, regression, autolag
        As in :func:`adf`; the default ``max_lag`` follows from the number of rows.

    Returns
    -------
    DataFrame
        Indexed by ticker (the columns of ``Y``, or 0..m-1 for an array), with the columns
        ``stat``, ``pvalue``, ``used_lag`` (int64, -1 where no lag was chosen), ``nobs``,
        ``best_aic``, ``crit_1%``, ``crit_5%`` and ``crit_10%``. A column holding any NaN or
        infinity gets NaN ``stat``, ``pvalue`` and ``best_aic`` and ``used_lag`` -1.

    Raises
    ------
    ValueError
        As :func:`adf`, and for a Series or an array that is not two-dimensional.
    """
    pd = pandas_module()
    regression = _regression(regression, ADF_REGRESSIONS, "ADF")
    _autolag(autolag)
    values, tickers = _panel(Y)
    n, count = values.shape
    lag = _adf_max_lag(max_lag, n, regression)
    raw = _cpp_core.fast_adf_panel(values, lag, regression, "AIC", axis=0)
    stat = raw["adf_stat"]
    data: dict[str, Any] = {
        "stat": stat,
        "pvalue": cv.adf_pvalue_array(stat, regression),
        "used_lag": raw["used_lag"].astype(np.int64),
        "nobs": np.full(count, max(n - 1 - lag, 0), dtype=np.int64),
        "best_aic": raw["best_aic"],
    }
    _with_critical_values(data, cv.adf_critical_values(max(n - 1 - lag, 0), regression), count)
    frame: pandas.DataFrame = pd.DataFrame(data, index=tickers)
    return frame


def kpss_panel(Y: Any, regression: KPSSRegression = "c",
               nlags: Literal["legacy"] | int = "legacy") -> pandas.DataFrame:
    """:func:`kpss` on every column of a dates x tickers DataFrame in one call.

    Parameters
    ----------
    Y : DataFrame or 2-D array_like
        One series per column, time along the rows (at least 3 rows).
    regression, nlags
        As in :func:`kpss`.

    Returns
    -------
    DataFrame
        Indexed by ticker, with the columns ``stat``, ``pvalue``, ``used_lag`` (int64),
        ``nobs``, ``crit_1%``, ``crit_5%`` and ``crit_10%``; NaN ``stat`` and ``pvalue`` for a
        column holding a NaN.

    Raises
    ------
    ValueError
        As :func:`kpss`, and for a Series or an array that is not two-dimensional.
    """
    pd = pandas_module()
    regression = _regression(regression, KPSS_REGRESSIONS, "KPSS")
    values, tickers = _panel(Y)
    n, count = values.shape
    if n < 3:
        raise ValueError(f"the KPSS test needs at least 3 observations, got {n}")
    lags = _kpss_lags(nlags, n)
    raw = _cpp_core.fast_kpss_panel(values, regression, str(lags), axis=0)
    stat = np.where(np.isfinite(raw["kpss_stat"]), raw["kpss_stat"], np.nan)
    data: dict[str, Any] = {
        "stat": stat,
        "pvalue": cv.kpss_pvalue_array(stat, regression),
        "used_lag": np.full(count, lags, dtype=np.int64),
        "nobs": np.full(count, n, dtype=np.int64),
    }
    _with_critical_values(data, cv.kpss_critical_values(regression), count)
    frame: pandas.DataFrame = pd.DataFrame(data, index=tickers)
    return frame


def _float_or_array(values: npt.NDArray[np.float64], like: Any) -> Any:
    return float(values) if np.ndim(like) == 0 else values


@overload
def adf_pvalue(stat: Number, regression: ADFRegression = ...) -> float: ...
@overload
def adf_pvalue(stat: npt.ArrayLike, regression: ADFRegression = ...) -> FloatArray: ...


def adf_pvalue(stat: Any, regression: ADFRegression = "c") -> Any:
    """MacKinnon's (1994) approximate p-value of ADF statistics.

    Parameters
    ----------
    stat : float or array_like
        ADF t-statistics.
    regression : {'c', 'ct', 'n'}, default 'c'
        Deterministic terms of the regression that produced them.

    Returns
    -------
    float or ndarray
        The p-values (0 below, 1 above the surface's range; NaN for NaN).
    """
    regression = _regression(regression, ADF_REGRESSIONS, "ADF")
    return _float_or_array(cv.adf_pvalue_array(as_float_array(stat, "stat"), regression), stat)


def adf_critical_values(nobs: int, regression: ADFRegression = "c") -> dict[str, float]:
    """MacKinnon's (2010) ADF critical values for a regression with ``nobs`` rows.

    Parameters
    ----------
    nobs : int
        Rows of the Dickey-Fuller regression (``ADFResult.nobs``); NaN values when not positive.
    regression : {'c', 'ct', 'n'}, default 'c'
        Deterministic terms.

    Returns
    -------
    dict of str to float
        Critical values under ``"1%"``, ``"5%"`` and ``"10%"``.
    """
    regression = _regression(regression, ADF_REGRESSIONS, "ADF")
    return cv.adf_critical_values(as_int(nobs, "nobs"), regression)


@overload
def kpss_pvalue(stat: Number, regression: KPSSRegression = ...) -> float: ...
@overload
def kpss_pvalue(stat: npt.ArrayLike, regression: KPSSRegression = ...) -> FloatArray: ...


def kpss_pvalue(stat: Any, regression: KPSSRegression = "c") -> Any:
    """KPSS p-values interpolated in Kwiatkowski et al.'s (1992) table.

    Parameters
    ----------
    stat : float or array_like
        KPSS statistics.
    regression : {'c', 'ct'}, default 'c'
        Level or trend stationarity.

    Returns
    -------
    float or ndarray
        The p-values, clipped to [0.01, 0.10]; NaN for NaN.
    """
    regression = _regression(regression, KPSS_REGRESSIONS, "KPSS")
    return _float_or_array(cv.kpss_pvalue_array(as_float_array(stat, "stat"), regression), stat)


def kpss_critical_values(regression: KPSSRegression = "c") -> dict[str, float]:
    """Kwiatkowski et al.'s (1992) KPSS critical values.

    Parameters
    ----------
    regression : {'c', 'ct'}, default 'c'
        Level or trend stationarity.

    Returns
    -------
    dict of str to float
        Critical values under ``"1%"``, ``"5%"`` and ``"10%"``.
    """
    return cv.kpss_critical_values(_regression(regression, KPSS_REGRESSIONS, "KPSS"))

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
import warnings
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Literal, TypeVar, overload

import numpy as np
import numpy.typing as npt

import _cpp_core

from . import _critical_values as cv
from ._args import as_float_array, as_int, float_values, is_frame, is_pandas, pandas_module
from ._typing import FloatArray, Number

if TYPE_CHECKING:
    import pandas

__all__ = [
    "ADFResult",
    "InterpolationWarning",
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

ADFRegression = Literal["c", "ct", "ctt", "n"]
KPSSRegression = Literal["c", "ct"]
ADFAutolag = Literal["AIC", "BIC", "t-stat"] | None
KPSSLags = Literal["auto", "legacy"] | int
ADF_REGRESSIONS = ("c", "ct", "ctt", "n")
KPSS_REGRESSIONS = ("c", "ct")
_ADF_TERMS = {"c": "constant", "ct": "constant and linear trend",
              "ctt": "constant, linear and quadratic trend", "n": "none"}
_KPSS_NULL = {"c": "level", "ct": "trend"}
_AUTOLAGS = {"AIC": "AIC", "BIC": "BIC", "t-stat": "t-stat", "aic": "AIC", "bic": "BIC", None: None}
# Status codes of the core's panel tests.
_GAP, _TOO_SHORT = 1, 2


class InterpolationWarning(UserWarning):
    """A KPSS p-value was clipped at an end of the table of critical values (as statsmodels'
    ``InterpolationWarning``)."""


def _regression(value: object, allowed: tuple[str, ...], test: str) -> Any:
    if not isinstance(value, str) or value not in allowed:
        raise ValueError(f"{test} regression must be one of {', '.join(map(repr, allowed))}, "
                         f"got {value!r}")
    return value


def _series(x: object) -> npt.NDArray[np.float64]:
    if is_frame(x):
        raise ValueError("x must be one series; use adf_panel or kpss_panel for a DataFrame")
    y = float_values(x, "x")
    if y.ndim != 1:
        raise ValueError(f"x must be one-dimensional, got shape {y.shape}")
    return y


def _adf_max_lag(max_lag: object) -> int | None:
    return None if max_lag is None else as_int(max_lag, "max_lag", minimum=0)


def _autolag(autolag: object) -> str | None:
    try:
        return _AUTOLAGS[autolag]  # type: ignore[index]
    except (KeyError, TypeError):
        raise ValueError(f"autolag must be 'AIC', 'BIC', 't-stat' or None, got {autolag!r}") from None


def _kpss_nlags(nlags: object) -> str | int:
    if isinstance(nlags, str):
        if nlags in ("auto", "legacy"):
            return nlags
        raise ValueError(f"nlags must be 'auto', 'legacy' or an integer, got {nlags!r}")
    return as_int(nlags, "nlags", minimum=0)


_CLIPPED = ("The test statistic is outside of the range of p-values available in the look-up "
            "table. The actual p-value is {} than the p-value returned.")


def _warn_if_clipped(pvalue: float, stacklevel: int = 3) -> None:
    # statsmodels' kpss warns when the interpolated p-value sits at an end of the table.
    if pvalue == cv.KPSS_LEVELS[-1]:
        warnings.warn(_CLIPPED.format("smaller"), InterpolationWarning, stacklevel=stacklevel)
    elif pvalue == cv.KPSS_LEVELS[0]:
        warnings.warn(_CLIPPED.format("greater"), InterpolationWarning, stacklevel=stacklevel)


def _kpss_pvalue(stat: float, regression: str) -> float:
    if stat != stat:
        return math.nan
    crit = cv.KPSS_CRITICAL[regression]
    levels = cv.KPSS_LEVELS
    if stat <= crit[0]:
        return levels[0]
    if stat >= crit[-1]:
        return levels[-1]
    # Linear interpolation as np.interp does it.
    for i in range(1, len(crit)):
        if stat == crit[i]:
            return levels[i]
        if stat < crit[i]:
            lo, hi = crit[i - 1], crit[i]
            slope = (levels[i] - levels[i - 1]) / (hi - lo)
            return slope * (stat - lo) + levels[i - 1]
    return levels[-1]  # pragma: no cover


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
    """Result of :func:`adf`, with the numbers of statsmodels' ``adfuller``.

    Attributes
    ----------
    stat : float
        The ADF t-statistic of the lagged level (``adfuller``'s ``adfstat``); NaN when the
        series holds a NaN or infinity, or has no variation.
    pvalue : float
        MacKinnon's (1994) approximate p-value of ``stat``; NaN when ``stat`` is NaN.
    critical_values : dict of str to float
        MacKinnon's (2010) critical values at ``nobs`` under the keys ``"1%"``, ``"5%"`` and
        ``"10%"``.
    nobs : int
        Rows of the reported regression: n - 1 - used_lag after the refit (the default),
        n - 1 - max_lag on the common sample (``refit=False``, or ``used_lag == max_lag``).
    used_lag : int
        Number of lagged differences in the reported regression; -1 when the test was not run.
    regression : str
        Deterministic terms: ``"c"``, ``"ct"``, ``"ctt"`` or ``"n"``.
    max_lag : int
        Largest lag count tried.
    icbest : float
        The chosen count's criterion, as ``adfuller``'s ``icbest``: its AIC or BIC (with the
        likelihood's constants) or the absolute t-value of its last lag (``"t-stat"``); NaN
        with ``autolag=None``.
    autolag : str or None
        The lag rule: ``"AIC"``, ``"BIC"``, ``"t-stat"`` or None (``max_lag`` itself).
    """

    stat: float
    pvalue: float
    critical_values: dict[str, float] = field(repr=False)
    nobs: int
    used_lag: int
    regression: str
    max_lag: int
    icbest: float = field(repr=False)
    autolag: str | None = field(default="AIC", repr=False)

    @property
    def best_aic(self) -> float:
        """The chosen count's AIC (``icbest`` when ``autolag`` is ``"AIC"``, NaN otherwise)."""
        return self.icbest if self.autolag == "AIC" else math.nan

    def summary(self) -> str:
        """A plain-text report of the test."""
        rule = (f" (fixed)" if self.autolag is None
                else f" (chosen by {self.autolag} from 0..{self.max_lag})")
        return _summary(self, "Augmented Dickey-Fuller test", [
            "Null hypothesis: the series has a unit root",
            f"Deterministic terms: {_ADF_TERMS[self.regression]} ({self.regression!r})",
        ], rule)

    def __str__(self) -> str:
        return self.summary()


@dataclass(frozen=True)
class KPSSResult:
    """Result of :func:`kpss`, with the numbers of statsmodels' ``kpss``.

    Attributes
    ----------
    stat : float
        The KPSS statistic; NaN when the series holds a NaN or has no variation about the fit.
    pvalue : float
        p-value interpolated in Kwiatkowski et al.'s (1992) table and clipped to
        [0.01, 0.10] outside it (an :class:`InterpolationWarning` says so); NaN when ``stat``
        is NaN.
    critical_values : dict of str to float
        The table's critical values under the keys ``"10%"``, ``"5%"``, ``"2.5%"`` and
        ``"1%"``, as statsmodels gives them.
    nobs : int
        Length of the series.
    used_lag : int
        Number of autocovariance lags in the Bartlett long-run variance (-1 when ``"auto"``
        found no variation to size it on).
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


_Result = TypeVar("_Result")


def _frozen(cls: type[_Result], **fields: Any) -> _Result:
    # A frozen dataclass's __init__ sets each field through object.__setattr__ (about 1 us per
    # field); the instance is filled in one step instead. The fields are those of __init__.
    result = object.__new__(cls)
    result.__dict__.update(fields)
    return result


def adf(x: Any, max_lag: int | None = None, regression: ADFRegression = "c",
        autolag: ADFAutolag = "AIC", *, refit: bool = True) -> ADFResult:
    """Augmented Dickey-Fuller unit-root test, as statsmodels' ``adfuller`` and arch's ``ADF``.

    Regresses the first difference on the deterministic terms, the lagged level and 0 to
    ``max_lag`` lagged differences. Every lag count is fitted on the common sample that
    ``max_lag`` allows and one is chosen by ``autolag``; the chosen count is then fitted again
    on the longest sample it allows, and the statistic is the t-value of the lagged level in
    that fit.

    Parameters
    ----------
    x : Series or array_like
        The series (one-dimensional). Drop missing values first: a NaN or infinity anywhere
        gives a NaN statistic.
    max_lag : int, optional
        Largest number of lagged differences. Default: Schwert's rule ceil(12 (n/100)^(1/4)),
        capped at n // 2 - (number of deterministic terms) - 1, as ``adfuller``'s ``maxlag``.
        A larger value raises ValueError naming the largest usable one.
    regression : {'c', 'ct', 'ctt', 'n'}, default 'c'
        Deterministic terms: constant; constant and linear trend; constant, linear and
        quadratic trend; none.
    autolag : {'AIC', 'BIC', 't-stat', None}, default 'AIC'
        Lag choice: the smallest Akaike or Schwarz criterion; from ``max_lag`` down, the first
        count whose last lag is significant at 5 % (``|t| >= 1.645``); None: ``max_lag`` itself.
    refit : bool, default True
        Whether the chosen count is fitted again on its longest sample (statsmodels, arch,
        Stata). ``refit=False`` keeps the common sample of the search (``nobs`` is
        n - 1 - max_lag whatever the choice), as ``_cpp_core.fast_adf`` does.

    Returns
    -------
    ADFResult
        ``stat``, ``pvalue``, ``critical_values``, ``nobs``, ``used_lag``, ``regression``,
        ``max_lag``, ``icbest``, ``autolag`` and ``summary()``; ``stat``, ``pvalue``,
        ``used_lag``, ``nobs``, ``critical_values`` and ``icbest`` are those of
        ``adfuller(x, maxlag, regression, autolag)``.

    Raises
    ------
    ValueError
        For an unknown ``regression`` or ``autolag``, a negative ``max_lag`` or one larger
        than the series carries, a series too short for the regression, or a DataFrame or
        2-D array.
    TypeError
        If ``max_lag`` is not an integer.

    Notes
    -----
    Where ``adfuller`` raises for a constant series, this returns a NaN statistic.
    """
    regression = _regression(regression, ADF_REGRESSIONS, "ADF")
    rule = _autolag(autolag)
    lag = _adf_max_lag(max_lag)
    y = _series(x)
    raw = _cpp_core.adf_test(y, lag, regression, rule, refit)
    stat = raw["stat"]
    nobs = int(raw["nobs"])
    return _frozen(ADFResult, stat=stat, pvalue=cv.adf_pvalue_scalar(stat, regression),
                   critical_values=cv.adf_critical_values(nobs, regression), nobs=nobs,
                   used_lag=int(raw["used_lag"]), regression=regression,
                   max_lag=int(raw["max_lag"]), icbest=raw["icbest"], autolag=rule)


def kpss(x: Any, regression: KPSSRegression = "c", nlags: KPSSLags = "auto") -> KPSSResult:
    """KPSS test of the null hypothesis that a series is level or trend stationary, as
    statsmodels' ``kpss``.

    Parameters
    ----------
    x : Series or array_like
        The series (one-dimensional, at least 3 values). A NaN anywhere gives a NaN statistic.
    regression : {'c', 'ct'}, default 'c'
        ``'c'``: stationary around a level; ``'ct'``: around a linear trend.
    nlags : 'auto', 'legacy' or int, default 'auto'
        Lags of the Bartlett long-run variance: ``'auto'`` is the data-dependent count of
        Hobijn, Franses and Ooms (1998), ``'legacy'`` Kwiatkowski et al.'s
        ceil(12 (n/100)^(1/4)), both capped at n - 1; an integer in [0, n) is used as given.

    Returns
    -------
    KPSSResult
        ``stat``, ``pvalue``, ``critical_values``, ``nobs``, ``used_lag``, ``regression`` and
        ``summary()``, equal to statsmodels' ``kpss(x, regression, nlags)``.

    Warns
    -----
    InterpolationWarning
        When the p-value is clipped at 0.01 (the true one is smaller) or 0.10 (larger).

    Raises
    ------
    ValueError
        For an unknown ``regression`` or ``nlags`` string, ``nlags`` outside [0, n), a series
        shorter than 3, or a DataFrame or 2-D array.
    TypeError
        If ``nlags`` is neither a string nor an integer.
    """
    regression = _regression(regression, KPSS_REGRESSIONS, "KPSS")
    lags = _kpss_nlags(nlags)
    y = _series(x)
    raw = _cpp_core.kpss_test(y, regression, lags)
    stat = raw["stat"]
    pvalue = _kpss_pvalue(stat, regression)
    _warn_if_clipped(pvalue)
    return _frozen(KPSSResult, stat=stat, pvalue=pvalue,
                   critical_values=cv.kpss_critical_values(regression), nobs=int(raw["nobs"]),
                   used_lag=int(raw["lags"]), regression=regression)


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


def _warn_untested(status: npt.NDArray[np.float64], tickers: Any, what: str) -> None:
    gaps = [str(t) for t in tickers[status == _GAP]]
    if gaps:
        warnings.warn(f"{len(gaps)} series have a missing value between their first and last "
                      f"observations and were not tested (NaN results): {', '.join(gaps)}; "
                      "fill or drop the gaps first", RuntimeWarning, stacklevel=3)
    short = [str(t) for t in tickers[status == _TOO_SHORT]]
    if short:
        warnings.warn(f"{len(short)} series are too short for the {what} and were not tested "
                      f"(NaN results): {', '.join(short)}", RuntimeWarning, stacklevel=3)


def adf_panel(Y: Any, max_lag: int | None = None, regression: ADFRegression = "c",
              autolag: ADFAutolag = "AIC", *, refit: bool = True) -> pandas.DataFrame:
    """:func:`adf` on every column of a dates x tickers DataFrame in one call.

    Each column is tested without its leading and trailing NaN (a ticker listed late or
    delisted), with the result :func:`adf` gives on that trimmed series; the default
    ``max_lag`` follows from each trimmed length.

    Parameters
    ----------
    Y : DataFrame or 2-D array_like
        One series per column, time along the rows.
    max_lag, regression, autolag, refit
        As in :func:`adf`.

    Returns
    -------
    DataFrame
        Indexed by ticker (the columns of ``Y``, or 0..m-1 for an array), with the columns
        ``stat``, ``pvalue``, ``used_lag`` (int64, -1 where not tested), ``nobs`` (int64, rows
        of the reported regression), ``max_lag`` (int64), ``icbest``, ``crit_1%``, ``crit_5%``
        and ``crit_10%``.

    Warns
    -----
    RuntimeWarning
        Once, naming the columns with a NaN between their first and last values, and once
        naming those too short for ``max_lag`` (their results are NaN).

    Raises
    ------
    ValueError
        As :func:`adf` for the options, and for a Series or an array that is not
        two-dimensional.
    """
    pd = pandas_module()
    regression = _regression(regression, ADF_REGRESSIONS, "ADF")
    rule = _autolag(autolag)
    lag = _adf_max_lag(max_lag)
    values, tickers = _panel(Y)
    raw = _cpp_core.adf_test_panel(values, lag, regression, rule, refit, axis=0)
    _warn_untested(raw["status"], tickers, "ADF regression")
    stat = raw["stat"]
    nobs = raw["nobs"].astype(np.int64)
    data: dict[str, Any] = {
        "stat": stat,
        "pvalue": cv.adf_pvalue_array(stat, regression),
        "used_lag": raw["used_lag"].astype(np.int64),
        "nobs": nobs,
        "max_lag": raw["max_lag"].astype(np.int64),
        "icbest": raw["icbest"],
    }
    untested = raw["status"] != 0
    for level, value in cv.adf_critical_values_array(raw["nobs"], regression).items():
        data[f"crit_{level}"] = np.where(untested, np.nan, value)
    frame: pandas.DataFrame = pd.DataFrame(data, index=tickers)
    return frame


def kpss_panel(Y: Any, regression: KPSSRegression = "c", nlags: KPSSLags = "auto") -> pandas.DataFrame:
    """:func:`kpss` on every column of a dates x tickers DataFrame in one call.

    Each column is tested without its leading and trailing NaN, with the result :func:`kpss`
    gives on that trimmed series (its own ``'auto'`` or ``'legacy'`` lag count).

    Parameters
    ----------
    Y : DataFrame or 2-D array_like
        One series per column, time along the rows.
    regression, nlags
        As in :func:`kpss`.

    Returns
    -------
    DataFrame
        Indexed by ticker, with the columns ``stat``, ``pvalue``, ``used_lag`` (int64),
        ``nobs`` (int64, the trimmed length), ``crit_10%``, ``crit_5%``, ``crit_2.5%`` and
        ``crit_1%``. Clipped p-values are not warned about one by one.

    Warns
    -----
    RuntimeWarning
        Once, naming the columns with a NaN between their first and last values, and once
        naming those shorter than 3 values or than ``nlags`` + 1 (their results are NaN).

    Raises
    ------
    ValueError
        As :func:`kpss` for the options, and for a Series or an array that is not
        two-dimensional.
    """
    pd = pandas_module()
    regression = _regression(regression, KPSS_REGRESSIONS, "KPSS")
    lags = _kpss_nlags(nlags)
    values, tickers = _panel(Y)
    raw = _cpp_core.kpss_test_panel(values, regression, lags, axis=0)
    _warn_untested(raw["status"], tickers, "KPSS test")
    stat = raw["stat"]
    count = len(stat)
    data: dict[str, Any] = {
        "stat": stat,
        "pvalue": cv.kpss_pvalue_array(stat, regression),
        "used_lag": raw["lags"].astype(np.int64),
        "nobs": raw["nobs"].astype(np.int64),
    }
    for level, value in cv.kpss_critical_values(regression).items():
        data[f"crit_{level}"] = np.full(count, value)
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
    regression : {'c', 'ct', 'ctt', 'n'}, default 'c'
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
    regression : {'c', 'ct', 'ctt', 'n'}, default 'c'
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
        Critical values under ``"10%"``, ``"5%"``, ``"2.5%"`` and ``"1%"``, as statsmodels'
        ``kpss`` gives them.
    """
    return cv.kpss_critical_values(_regression(regression, KPSS_REGRESSIONS, "KPSS"))

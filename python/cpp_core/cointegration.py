"""The augmented Engle-Granger cointegration test, for one regression and for a whole universe.

``coint`` follows statsmodels' ``coint(..., method="aeg")``: the hedge regression of y on X and
the deterministic terms, then the Dickey-Fuller regression without deterministic terms on its
residual, the lag count chosen on one common sample and the chosen regression refitted on the
longest sample its lag allows (statsmodels' ``adfuller``), with MacKinnon's p-value and critical
values for N = 1 + (number of regressors) integrated variables.

Why not ADF on a spread: the residual of an estimated hedge regression is fitted to look as
stationary as the sample allows (least squares minimises its variance), so its Dickey-Fuller
statistic is pushed down even when no cointegrating vector exists; the Dickey-Fuller critical
values are for a series given in advance. Engle and Granger's test uses the same statistic with
the distribution of the fitted residual, which depends on N (Engle and Granger 1987; MacKinnon
1994, 2010): its 5 % critical value for a pair with a constant is about -3.34, not -2.86. A
spread from a rolling fit is fitted even harder and no table applies to it.

``coint_screen`` gives the same row for every ordered pair of a price panel from the cross
products of all the shifted series at once (see :mod:`cpp_core._engle_granger`); with a Dask
``client`` the tiles of the pair matrix run as tasks, each receiving only its two blocks.
"""
from __future__ import annotations

import math
import warnings
from dataclasses import dataclass, field
from typing import Any, Iterator, Literal, Sequence

import numpy as np
import numpy.typing as npt

from . import _coint_tables as tables
from . import _engle_granger as eg
from ._args import as_float_array, as_int, is_frame, is_pandas, is_series, pandas_module

__all__ = ["CointResult", "CollinearityWarning", "coint", "coint_screen"]

CointTrend = Literal["c", "ct", "n"]
TRENDS = ("c", "ct", "n")
_TREND_NAMES = {"c": ("const",), "ct": ("const", "trend"), "n": ()}
_TREND_TERMS = {"c": "constant", "ct": "constant and linear trend", "n": "none"}
# Series per block of the pair matrix: the tile's work arrays take about
# 8 * (p + 2)^2 * block^2 bytes each (20 MB at block 128, p = 10).
DEFAULT_BLOCK = 128


class CollinearityWarning(RuntimeWarning):
    """y is (almost) a linear combination of the regressors: the test is not run."""


def _trend(value: object) -> Any:
    if not isinstance(value, str) or value not in TRENDS:
        raise ValueError(f"trend must be one of 'c', 'ct', 'n', got {value!r}")
    return value


def _autolag(value: object) -> str | None:
    if value is None:
        return None
    if isinstance(value, str) and value.lower() in ("aic", "bic"):
        return value.lower()
    raise ValueError(f"autolag must be 'aic', 'bic' or None, got {value!r}")


def _max_lag(value: object, n: int) -> int:
    limit = n // 2 - 1
    if value is None:
        p = eg.default_max_lag(n)
        if p < 0:
            raise ValueError(f"the series is too short for the test: {n} observations")
        return p
    p = as_int(value, "max_lag", minimum=0)
    if p > limit:
        raise ValueError(f"max_lag must be at most n/2 - 1 = {limit} for {n} observations, got {p}")
    return p


def _n_vars(k: int) -> int:
    if k + 1 > tables.MAX_VARIABLES:
        raise ValueError(f"at most {tables.MAX_VARIABLES - 1} regressors (MacKinnon's surfaces "
                         f"stop at {tables.MAX_VARIABLES} variables), got {k}")
    return k + 1


@dataclass(frozen=True)
class CointResult:
    """Result of :func:`coint`.

    Unpacks like statsmodels' ``coint``: ``stat, pvalue, crit = coint(y, x)``.

    Attributes
    ----------
    stat : float
        The Dickey-Fuller t-statistic of the hedge residual's lagged level; ``-inf`` when y is
        (almost) an exact combination of the regressors (R^2 >= 1 - 100 sqrt(eps), as in
        statsmodels), NaN when an input holds a NaN or infinity or no regression can be fitted.
    pvalue : float
        MacKinnon's (1994) approximate p-value for N = 1 + (number of regressors) variables.
    critical_values : dict
        MacKinnon's (2010) critical values at ``"1%"``, ``"5%"``, ``"10%"`` for the series length
        minus one; NaN with ``trend="n"`` (not tabulated).
    used_lag : int
        Lagged differences in the Dickey-Fuller regression (-1 when it is not run).
    nobs : int
        Rows of that regression (series length - 1 - used_lag; 0 when it is not run).
    coefficients : dict
        The cointegrating regression: ``"const"`` and ``"trend"`` (as the trend asks), then one
        slope per regressor (its name for pandas input, else ``"x1"``, ``"x2"``, ...).
    half_life : float
        ln 2 / -ln(1 + gamma), gamma the lagged level's coefficient: the spread's half-life in
        observations; inf when gamma >= 0, NaN when gamma <= -1 or the test is not run.
    resid : ndarray or pandas.Series
        The spread y - (cointegrating regression), on y's index for pandas input.
    """

    stat: float
    pvalue: float
    critical_values: dict[str, float]
    used_lag: int
    nobs: int
    trend: str
    n_vars: int
    max_lag: int
    coefficients: dict[str, float]
    half_life: float
    resid: Any = field(repr=False)

    def __iter__(self) -> Iterator[Any]:
        return iter((self.stat, self.pvalue,
                     np.array([self.critical_values[k] for k in tables.LEVELS])))

    def summary(self) -> str:
        title = "Engle-Granger cointegration test"
        crit = ", ".join(f"{k}: {v:.4f}" for k, v in self.critical_values.items())
        coef = ", ".join(f"{k}: {v:.6g}" for k, v in self.coefficients.items())
        return "\n".join([
            title, "=" * len(title),
            "Null hypothesis: no cointegration (the hedge residual has a unit root)",
            f"Variables:       {self.n_vars} (deterministic terms: {_TREND_TERMS[self.trend]})",
            f"Test statistic:  {self.stat:.4f}",
            f"P-value:         {self.pvalue:.4f}",
            f"Lags used:       {self.used_lag} (of at most {self.max_lag})",
            f"Observations:    {self.nobs}",
            f"Critical values: {crit}",
            f"Coefficients:    {coef}",
            f"Half-life:       {self.half_life:.4g}",
        ])

    def __str__(self) -> str:
        return self.summary()


def _regressor_matrix(X: object, n: int, name: str) -> tuple[npt.NDArray[np.float64], list[str]]:
    arr = as_float_array(X, name)
    if arr.ndim == 1:
        arr = arr[:, None]
    if arr.ndim != 2:
        raise ValueError(f"{name} must be one series or a two-dimensional array, got shape {arr.shape}")
    if arr.shape[0] != n:
        raise ValueError(f"{name} must have as many rows as y: {arr.shape[0]} != {n}")
    if is_frame(X):
        labels = [str(c) for c in X.columns]  # type: ignore[attr-defined]
    elif is_series(X) and X.name is not None:  # type: ignore[attr-defined]
        labels = [str(X.name)]  # type: ignore[attr-defined]
    else:
        labels = [f"x{i + 1}" for i in range(arr.shape[1])]
    return arr, labels


def coint(y: Any, X: Any, trend: CointTrend = "c", max_lag: int | None = None,
          autolag: str | None = "aic") -> CointResult:
    """Augmented Engle-Granger test of no cointegration between y and the regressors X.

    Parameters
    ----------
    y : array_like or pandas.Series
        The series on the left of the cointegrating regression (one-dimensional).
    X : array_like, pandas.Series or pandas.DataFrame
        One series or a 2-D array / DataFrame of 1 to 5 series (columns), as long as y. A NaN or
        infinity in y or X gives a NaN statistic (drop or align missing values first).
    trend : {"c", "ct", "n"}
        Deterministic terms of the cointegrating regression: constant, constant and linear trend,
        none. The Dickey-Fuller regression on its residual has none.
    max_lag : int, optional
        Largest lag count; default 12 (n/100)^(1/4) capped at n/2 - 1. Larger than n/2 - 1
        raises ValueError.
    autolag : {"aic", "bic", None}
        Information criterion for the lag count (every count fitted on the same sample, the
        chosen one refitted on its own longer sample); None uses ``max_lag``.

    Returns
    -------
    CointResult
    """
    trend = _trend(trend)
    crit_lag = _autolag(autolag)
    if is_frame(y):
        raise ValueError("y must be one series, not a DataFrame")
    yv = as_float_array(y, "y")
    if yv.ndim != 1:
        raise ValueError(f"y must be one-dimensional, got shape {yv.shape}")
    n = yv.shape[0]
    if is_pandas(y) and is_pandas(X) and not y.index.equals(X.index):
        raise ValueError("y and X must share their index (align them first)")
    Xv, labels = _regressor_matrix(X, n, "X")
    k = Xv.shape[1]
    n_vars = _n_vars(k)
    p = _max_lag(max_lag, n)
    crit = tables.coint_critical_values(n - 1, trend, n_vars)
    names = list(_TREND_NAMES[trend]) + labels
    nan_result = dict(stat=math.nan, pvalue=math.nan, critical_values=crit, used_lag=-1, nobs=0,
                      trend=trend, n_vars=n_vars, max_lag=p, half_life=math.nan)

    def wrap(resid: npt.NDArray[np.float64]) -> Any:
        if is_series(y):
            return pandas_module().Series(resid, index=y.index, name="resid")
        return resid

    if not (np.isfinite(yv).all() and np.isfinite(Xv).all()):
        return CointResult(**nan_result, coefficients=dict.fromkeys(names, math.nan),  # type: ignore[arg-type]
                           resid=wrap(np.full(n, np.nan)))
    D = eg.deterministic_terms(n, trend)
    Z, coef_d = eg.partial_out(np.column_stack([yv, Xv]), D)
    b, _, rank, _ = np.linalg.lstsq(Z[:, 1:], Z[:, 0], rcond=None)
    if rank < k:
        raise ValueError("the regressors X are collinear (with each other or the deterministic terms)")
    e = Z[:, 0] - Z[:, 1:] @ b
    coefs = dict(zip(names, [*(coef_d[:, 0] - coef_d[:, 1:] @ b), *b]))
    coefs = {key: float(v) for key, v in coefs.items()}
    ssr = float(e @ e)
    centred = yv - yv.mean() if trend != "n" else yv
    with np.errstate(divide="ignore", invalid="ignore"):
        r2 = 1.0 - ssr / float(centred @ centred)
    if not r2 < eg.COLLINEAR_R2:
        warnings.warn("y and X are (almost) perfectly collinear: the test is not run and the "
                      "statistic is -inf", CollinearityWarning, stacklevel=2)
        stat, lag, nobs, hl = -math.inf, -1, 0, math.nan
    else:
        res = eg.adf_from_gram(eg.residual_gram(e[:, None], p), e[:p + 1, None], n, p, crit_lag)
        stat, lag, nobs = float(res["stat"][0]), int(res["lag"][0]), int(res["nobs"][0])
        hl = float(eg.half_life(res["gamma"])[0])
    pvalue = float(tables.coint_pvalue_array(stat, trend, n_vars))
    return CointResult(stat=stat, pvalue=pvalue, critical_values=crit, used_lag=lag, nobs=nobs,
                       trend=trend, n_vars=n_vars, max_lag=p, coefficients=coefs, half_life=hl,
                       resid=wrap(e))


# ---------------------------------------------------------------------------------------------
# The screen


@dataclass
class _Universe:
    """The panel after the deterministic terms and common regressors are partialled out."""

    R: npt.NDArray[np.float64]        # n x M partialled levels (0 in unusable columns)
    coef: npt.NDArray[np.float64]     # (d + c) x M coefficients on [deterministic, common]
    sst: npt.NDArray[np.float64]      # M total sums of squares for the collinearity check
    usable: npt.NDArray[np.bool_]     # M
    n_common: int
    n_vars: int
    max_lag: int
    autolag: str | None
    trend: str


def _prepare(prices: Any, regressors: Any, trend: str, max_lag: object,
             autolag: object) -> tuple[_Universe, list[Any], list[str]]:
    trend = _trend(trend)
    crit_lag = _autolag(autolag)
    panel = as_float_array(prices, "prices")
    if panel.ndim != 2:
        raise ValueError(f"prices must be two-dimensional (dates x series), got shape {panel.shape}")
    n, M = panel.shape
    if M < 2:
        raise ValueError(f"prices must have at least two columns, got {M}")
    names: list[Any] = list(prices.columns) if is_frame(prices) else list(range(M))
    if regressors is None:
        C = np.empty((n, 0))
        common_names: list[str] = []
    else:
        if is_pandas(prices) and is_pandas(regressors) and not prices.index.equals(regressors.index):
            raise ValueError("prices and regressors must share their index (align them first)")
        C, common_names = _regressor_matrix(regressors, n, "regressors")
    n_vars = _n_vars(1 + C.shape[1])
    p = _max_lag(max_lag, n)
    D = np.column_stack([eg.deterministic_terms(n, trend), C])
    usable = np.isfinite(panel).all(axis=0)
    if not np.isfinite(C).all():
        usable[:] = False
        C = np.where(np.isfinite(C), C, 0.0)
        D = np.column_stack([eg.deterministic_terms(n, trend), C])
    if D.shape[1] and np.linalg.matrix_rank(D) < D.shape[1]:
        raise ValueError("the regressors are collinear (with each other or the deterministic terms)")
    clean = np.where(usable, panel, 0.0)
    R, coef = eg.partial_out(clean, D)
    centred = clean - clean.mean(axis=0) if trend != "n" else clean
    sst = np.einsum("ij,ij->j", centred, centred)
    usable &= np.einsum("ij,ij->j", R, R) > 0.0
    R[:, ~usable] = 0.0
    return (_Universe(R, coef, sst, usable, C.shape[1], n_vars, p, crit_lag, trend), names,
            [str(c) for c in common_names])


def _blocks(M: int, block: int) -> list[tuple[int, int]]:
    return [(s, min(s + block, M)) for s in range(0, M, block)]


def _run_tiles(u: _Universe, block: int, client: Any) -> dict[str, npt.NDArray[Any]]:
    M = u.R.shape[1]
    blocks = _blocks(M, block)
    tiles = [(a, b) for a in range(len(blocks)) for b in range(a, len(blocks))]
    # A tile sees its blocks as contiguous copies in either mode, so that the matrix products
    # (and every bit after them) are the same in one process and on a cluster.
    parts = [(np.ascontiguousarray(u.R[:, i0:i1]), u.sst[i0:i1]) for i0, i1 in blocks]
    if client is None:
        def results() -> Iterator[tuple[tuple[int, int], dict[str, dict[str, Any]]]]:
            for a, b in tiles:
                yield (a, b), eg.screen_tile(parts[a][0], parts[b][0], parts[a][1], parts[b][1],
                                             u.max_lag, u.autolag, a == b)
        stream: Any = results()
    else:
        # Each block is sent to the cluster once; a tile's task receives its two blocks only.
        remote = client.scatter(parts)
        futures = [client.submit(_dask_tile, remote[a], remote[b], u.max_lag, u.autolag, a == b,
                                 pure=False) for a, b in tiles]
        stream = zip(tiles, client.gather(futures))
    out: dict[str, npt.NDArray[Any]] = {
        "stat": np.full((M, M), np.nan), "lag": np.full((M, M), -1), "beta": np.full((M, M), np.nan),
        "gamma": np.full((M, M), np.nan), "nobs": np.zeros((M, M), dtype=np.int64)}
    for (a, b), res in stream:
        (i0, i1), (j0, j1) = blocks[a], blocks[b]
        for key in out:
            out[key][i0:i1, j0:j1] = res["IJ"][key]
            if a != b:
                out[key][j0:j1, i0:i1] = res["JI"][key]
    return out


def _dask_tile(part_i: tuple[Any, Any], part_j: tuple[Any, Any], p: int, autolag: str | None,
               diagonal: bool) -> dict[str, dict[str, Any]]:
    return eg.screen_tile(part_i[0], part_j[0], part_i[1], part_j[1], p, autolag, diagonal)


def _run_pairs(u: _Universe, yi: npt.NDArray[np.intp], xi: npt.NDArray[np.intp]) -> dict[str, Any]:
    n = u.R.shape[0]
    p = u.max_lag
    P = len(yi)
    out: dict[str, Any] = {"stat": np.full(P, np.nan), "lag": np.full(P, -1),
                           "beta": np.full(P, np.nan), "gamma": np.full(P, np.nan),
                           "nobs": np.zeros(P, dtype=np.int64)}
    sq = np.einsum("ij,ij->j", u.R, u.R)
    for start in range(0, P, 256):
        sl = slice(start, start + 256)
        Y, X = u.R[:, yi[sl]], u.R[:, xi[sl]]
        with np.errstate(divide="ignore", invalid="ignore"):
            b = np.einsum("ij,ij->j", Y, X) / sq[xi[sl]]
            r2 = 1.0 - (sq[yi[sl]] - b * np.einsum("ij,ij->j", Y, X)) / u.sst[yi[sl]]
        E = Y - b * X
        res = eg.adf_from_gram(eg.residual_gram(E, p), E[:p + 1], n, p, u.autolag)
        collinear = ~(r2 < eg.COLLINEAR_R2) & np.isfinite(b)
        out["stat"][sl] = np.where(collinear, -np.inf, res["stat"])
        out["lag"][sl] = np.where(collinear, -1, res["lag"])
        out["gamma"][sl] = np.where(collinear, np.nan, res["gamma"])
        out["nobs"][sl] = np.where(collinear, 0, res["nobs"])
        out["beta"][sl] = b
    return out


def _pair_indices(pairs: Sequence[Any], names: list[Any]) -> tuple[npt.NDArray[np.intp], npt.NDArray[np.intp]]:
    where = {name: i for i, name in enumerate(names)}
    yi, xi = [], []
    for pair in pairs:
        try:
            a, b = pair
        except (TypeError, ValueError):
            raise ValueError(f"pairs must hold (y, x) column pairs, got {pair!r}") from None
        for label in (a, b):
            if label not in where:
                raise ValueError(f"pairs: {label!r} is not a column of prices")
        if where[a] == where[b]:
            raise ValueError(f"pairs: {a!r} is paired with itself")
        yi.append(where[a])
        xi.append(where[b])
    return np.asarray(yi, dtype=np.intp), np.asarray(xi, dtype=np.intp)


def coint_screen(prices: Any, pairs: Sequence[Any] | None = None, regressors: Any = None,
                 trend: CointTrend = "c", max_lag: int | None = None, autolag: str | None = "aic",
                 block_size: int = DEFAULT_BLOCK, client: Any = None) -> Any:
    """Engle-Granger test of every ordered pair of a price panel's columns (or of given pairs).

    Parameters
    ----------
    prices : array_like or pandas.DataFrame
        Dates x series. A column holding a NaN or infinity gets NaN rows (test complete columns,
        or align and drop missing dates first).
    pairs : sequence of (y, x), optional
        Column labels (positions for an array) to test instead of all ordered pairs.
    regressors : array_like, Series or DataFrame, optional
        Common regressors in every hedge regression (an index), as many rows as prices.
    trend, max_lag, autolag :
        As :func:`coint`.
    block_size : int
        Series per block of the pair matrix; a tile (two blocks) is one unit of work and memory.
    client : dask.distributed.Client, optional
        Run the tiles as tasks on this cluster (each task receives its two blocks of series);
        the rows are the same, bit for bit, as without it at the same block size.

    Returns
    -------
    pandas.DataFrame
        One row per ordered pair (y, x), in the order of the columns (y major) or of ``pairs``:
        ``y``, ``x``, ``stat``, ``pvalue``, ``lag``, ``beta`` (the hedge ratio on x), one column
        per common regressor (its coefficient), ``half_life`` and ``nobs``. Each row equals
        ``coint(prices[y], [prices[x], regressors], trend, max_lag, autolag)``.
    """
    pd = pandas_module()
    u, names, common = _prepare(prices, regressors, trend, max_lag, autolag)
    M = len(names)
    if pairs is None:
        block = as_int(block_size, "block_size", minimum=1)
        grid = _run_tiles(u, block, client)
        yi, xi = np.nonzero(~np.eye(M, dtype=bool))
        res = {key: v[yi, xi] for key, v in grid.items()}
    else:
        yi, xi = _pair_indices(pairs, names)
        res = _run_pairs(u, yi, xi)
    bad = ~(u.usable[yi] & u.usable[xi])
    stat = np.where(bad, np.nan, res["stat"])
    lag = np.where(bad | ~np.isfinite(stat), -1, res["lag"])
    frame: dict[str, Any] = {
        "y": np.asarray(names, dtype=object)[yi], "x": np.asarray(names, dtype=object)[xi],
        "stat": stat, "pvalue": tables.coint_pvalue_array(stat, u.trend, u.n_vars),
        "lag": lag.astype(np.int64), "beta": np.where(bad, np.nan, res["beta"])}
    d = u.coef.shape[0] - u.n_common
    for c, name in enumerate(common):
        row = d + c
        frame[name] = np.where(bad, np.nan, u.coef[row, yi] - res["beta"] * u.coef[row, xi])
    frame["half_life"] = np.where(bad, np.nan, eg.half_life(res["gamma"]))
    frame["nobs"] = np.where(lag >= 0, res["nobs"], 0).astype(np.int64)
    return pd.DataFrame(frame)

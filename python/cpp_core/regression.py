"""Rolling and expanding least squares, as statsmodels' ``RollingOLS``."""
from __future__ import annotations

from functools import lru_cache
from typing import Any

import numpy as np
import numpy.typing as npt

import _cpp_core

from ._args import as_float_array, as_int, float_values, is_frame, is_pandas, is_series, pandas_module

__all__ = ["rolling_ols"]

_RESERVED = ("yhat", "r2", "nobs")


def _regressors(x: Any) -> tuple[npt.NDArray[np.float64], list[str], Any]:
    """The n x k regressor matrix, the regressors' names and their index (None for arrays)."""
    if is_frame(x):
        return float_values(x, "x"), [str(c) for c in x.columns], x.index
    if is_series(x):
        name = "x1" if x.name is None else str(x.name)
        return float_values(x, "x")[:, None], [name], x.index
    if isinstance(x, (list, tuple)) and x and all(
            is_series(c) or (isinstance(c, np.ndarray) and c.ndim == 1) for c in x):
        names = [str(c.name) if is_series(c) and c.name is not None else f"x{i + 1}"
                 for i, c in enumerate(x)]
        index = next((c.index for c in x if is_series(c)), None)
        for c in x:
            if is_series(c) and not c.index.equals(index):
                raise ValueError("the regressors have different indexes: align them first")
        lengths = {len(c) for c in x}
        if len(lengths) != 1:
            raise ValueError(f"the regressors have different lengths: {sorted(lengths)}")
        return np.column_stack([as_float_array(c, "x") for c in x]), names, index
    values = as_float_array(x, "x")
    if values.ndim == 1:
        values = values[:, None]
    if values.ndim != 2:
        raise ValueError(f"x must be a Series, a DataFrame, a 1-D or 2-D array, or a list of "
                         f"Series or 1-D arrays, got shape {values.shape}")
    return values, [f"x{i + 1}" for i in range(values.shape[1])], None


def rolling_ols(y: Any, x: Any, window: int, *, min_nobs: int | None = None,
                expanding: bool = False, add_constant: bool = True,
                ridge_lambda: float = 0.0) -> Any:
    """Rolling least squares of ``y`` on the regressors ``x``, as statsmodels' ``RollingOLS``.

    Row i is the fit on the trailing window of rows ``i - window + 1 .. i`` (with
    ``expanding``, rows ``0 .. i`` before the first full window), rows where ``y`` or a
    regressor is NaN or infinite left out. The numbers equal
    ``RollingOLS(y, add_constant(x), window, min_nobs=min_nobs, expanding=expanding).fit()``'s
    ``params``, ``bse`` (non-robust), ``tvalues`` and ``rsquared``.

    Parameters
    ----------
    y : Series, DataFrame or array_like
        Dependent series, n values; or a DataFrame of several (a panel, such as stocks on one
        index), each regressed on ``x`` on its own with its own missing rows.
    x : Series, DataFrame, 1-D or 2-D array, or list of Series/1-D arrays
        The k >= 1 regressors, aligned with ``y``.
    window : int
        Number of rows in each window (>= 1).
    min_nobs : int, optional
        Least number of usable rows a window needs: at least the number of coefficients p
        (k, plus one with ``add_constant``) and at most ``window``. Default: p, as statsmodels.
    expanding : bool, default False
        Fill the rows before the first full window with fits on all rows so far (from row
        ``min_nobs - 1`` on); otherwise they are NaN.
    add_constant : bool, default True
        Estimate an intercept (the column ``const``); without it R^2 is the uncentred one.
    ridge_lambda : float, default 0.0
        When positive, the penalised fit of the core's ``rolling_ols``, added to the three
        diagonal entries of the normal equations: two regressors with a constant only, and the
        result holds the coefficients, ``yhat`` and ``r2`` (no standard errors); ``min_nobs``
        then defaults to ``window``. Finite and non-negative, 0 for none.

    Returns
    -------
    DataFrame
        For a DataFrame ``y``, the frames of its columns side by side, under column labels
        (y's column, field) with the fields below. Otherwise
        on ``y``'s index (or ``x``'s, or a RangeIndex), the columns: ``const`` (with
        ``add_constant``) and one per regressor, named after it (``x1``, ``x2``, ... for
        unnamed arrays): the coefficients; ``yhat``: the window's fitted value of row i itself
        (NaN where a regressor of that row is missing); ``r2``; ``bse_<name>`` and ``t_<name>``
        for every coefficient; ``nobs``: the usable rows of the window. Rows without a fit
        (warm-up, too few usable rows, collinear regressors) are NaN.

    Raises
    ------
    ValueError
        If the lengths or indexes of ``y`` and ``x`` differ, a regressor name repeats or is
        ``const``, ``yhat``, ``r2`` or ``nobs``, ``window`` < 1, ``min_nobs`` outside
        [p, window], ``ridge_lambda`` > 0 with other than two regressors and a constant, or
        ``ridge_lambda`` is NaN, negative or infinite.
    TypeError
        If ``window`` or ``min_nobs`` is not an integer.
    """
    pd = pandas_module()
    if is_frame(y):
        if not y.columns.is_unique:
            raise ValueError("the columns of y must be unique")
        # The regressors are read once; each series is one call of the kernel.
        X, names, x_index = _regressors(x)
        x = X if x_index is None else pd.DataFrame(X, index=x_index, columns=names, copy=False)
        frames = [rolling_ols(y[c], x, window, min_nobs=min_nobs, expanding=expanding,
                              add_constant=add_constant, ridge_lambda=ridge_lambda)
                  for c in y.columns]
        return pd.concat(frames, axis=1, keys=y.columns) if frames else pd.DataFrame(index=y.index)
    window = as_int(window, "window", minimum=1)
    X, names, x_index = _regressors(x)
    coefficients = (["const"] if add_constant else []) + names
    reserved = _RESERVED + (("const",) if add_constant else ())
    if len(set(names)) != len(names) or any(n in reserved for n in names):
        raise ValueError(f"regressor names {names} must be distinct and differ from "
                         f"{', '.join(reserved)}")
    index = y.index if is_pandas(y) else x_index
    if is_pandas(y) and x_index is not None and not y.index.equals(x_index):
        raise ValueError("the index of y differs from that of x: align them first")
    yv = float_values(y, "y")
    if yv.ndim != 1:
        raise ValueError("y must be one-dimensional")
    if len(yv) != len(X):
        raise ValueError(f"y has {len(yv)} rows but x has {len(X)}")
    if index is None:
        index = pd.RangeIndex(len(yv))
    ridge_lambda = float(ridge_lambda)
    if not (np.isfinite(ridge_lambda) and ridge_lambda >= 0.0):
        raise ValueError(f"ridge_lambda must be finite and non-negative, got {ridge_lambda!r}")
    if ridge_lambda > 0.0:
        return _ridge(yv, X, names, window, min_nobs, expanding, add_constant,
                      float(ridge_lambda), index)
    nobs_least = None if min_nobs is None else as_int(min_nobs, "min_nobs")
    # One column-major block in the DataFrame's column order, which pandas keeps as a single
    # block without a copy.
    block = _cpp_core._rolling_least_squares_block(yv, X, window, nobs_least, bool(expanding),
                                                   bool(add_constant))
    return pd.DataFrame(block, index=index, columns=_columns(tuple(coefficients)), copy=False)


@lru_cache(maxsize=256)
def _columns(coefficients: tuple[str, ...]) -> Any:
    """The result's column Index (built once per set of names: inferring the dtype of a new
    Index of strings costs more than the rest of the call)."""
    return pandas_module().Index(
        [*coefficients, "yhat", "r2", *(f"bse_{c}" for c in coefficients),
         *(f"t_{c}" for c in coefficients), "nobs"])


def _ridge(y: npt.NDArray[np.float64], X: npt.NDArray[np.float64], names: list[str], window: int,
           min_nobs: int | None, expanding: bool, add_constant: bool, ridge_lambda: float,
           index: Any) -> Any:
    pd = pandas_module()
    if X.shape[1] != 2 or not add_constant or expanding:
        raise ValueError("ridge_lambda > 0 is available for two regressors with a constant and "
                         "fixed windows only")
    least = window if min_nobs is None else as_int(min_nobs, "min_nobs", minimum=1)
    raw = _cpp_core.rolling_ols(y, np.ascontiguousarray(X[:, 0]), np.ascontiguousarray(X[:, 1]),
                                window, least, ridge_lambda)
    data = {"const": raw["alpha"], names[0]: raw["beta_B"], names[1]: raw["beta_Index"],
            "yhat": raw["yhat"], "r2": raw["r2"]}
    return pd.DataFrame(data, index=index)

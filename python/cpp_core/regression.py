"""Rolling least squares of one series on an intercept and two regressors."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

import _cpp_core

from ._args import as_float_array, as_int, is_frame, is_pandas, is_series, pandas_module

if TYPE_CHECKING:
    import pandas

__all__ = ["rolling_ols"]

_RESERVED = ("const", "yhat", "r2")


def _regressors(x: Any) -> tuple[list[Any], list[str], Any]:
    """The two regressor columns, their names and their index (None for plain arrays)."""
    if is_frame(x):
        if x.shape[1] != 2:
            raise ValueError(f"x must have exactly two columns, got {x.shape[1]}")
        return [x.iloc[:, 0], x.iloc[:, 1]], [str(c) for c in x.columns], x.index
    if isinstance(x, np.ndarray) and x.ndim == 2:
        if x.shape[1] != 2:
            raise ValueError(f"x must have exactly two columns, got shape {x.shape}")
        return [x[:, 0], x[:, 1]], ["x1", "x2"], None
    if isinstance(x, (list, tuple)) and len(x) == 2:
        names = [str(c.name) if is_series(c) and c.name is not None else f"x{i + 1}"
                 for i, c in enumerate(x)]
        index = next((c.index for c in x if is_series(c)), None)
        for c in x:
            if is_series(c) and not c.index.equals(index):
                raise ValueError("the two regressors have different indexes: align them first")
        return list(x), names, index
    raise ValueError("x must be a DataFrame with two columns, an (n, 2) array, or a pair of "
                     "Series or arrays")


def rolling_ols(y: Any, x: Any, window: int, *, min_obs: int | None = None,
                ridge_lambda: float = 0.0) -> pandas.DataFrame:
    """Rolling least squares of ``y`` on an intercept and two regressors.

    For every row i the regression is fitted on the trailing window of rows
    ``i - window + 1 .. i``. Rows where ``y`` or a regressor is NaN or infinite are left out of
    the window's sums.

    Parameters
    ----------
    y : Series or array_like
        Dependent series, n values.
    x : DataFrame with two columns, (n, 2) array, or pair of Series/arrays
        The two regressors, aligned with ``y``.
    window : int
        Number of rows in each trailing window (>= 1).
    min_obs : int, optional
        Least number of usable (finite) rows a window needs; defaults to ``window``. Values
        below 3 count as 3, since three coefficients are estimated.
    ridge_lambda : float, default 0.0
        Ridge penalty added to the diagonal of the normal equations (the intercept's entry
        included) when strictly positive.

    Returns
    -------
    DataFrame
        On ``y``'s index (or ``x``'s, or a RangeIndex for plain arrays), with the columns
        ``const`` (intercept), one column per regressor named after it (``x1``, ``x2`` for
        unnamed arrays), ``yhat`` (fitted value of the window's last row) and ``r2`` (the
        window's coefficient of determination). Rows whose window has fewer than ``min_obs``
        usable rows, or whose normal equations are singular, are NaN; ``yhat`` is also NaN
        where a regressor of the row itself is not finite (a missing ``y`` does not hide the
        fitted value).

    Raises
    ------
    ValueError
        If the lengths or indexes of ``y`` and ``x`` differ, ``x`` does not have two
        columns, a regressor is named ``const``, ``yhat`` or ``r2`` or both have the same
        name, or ``window``/``min_obs`` is below 1.
    TypeError
        If ``window`` or ``min_obs`` is not an integer.
    """
    pd = pandas_module()
    window = as_int(window, "window", minimum=1)
    min_obs = window if min_obs is None else as_int(min_obs, "min_obs", minimum=1)
    columns, names, x_index = _regressors(x)
    if len(set(names)) != 2 or any(n in _RESERVED for n in names):
        raise ValueError(f"regressor names {names} must be distinct and differ from "
                         f"{', '.join(_RESERVED)}")
    index = y.index if is_pandas(y) else x_index
    if is_pandas(y) and x_index is not None and not y.index.equals(x_index):
        raise ValueError("the index of y differs from that of x: align them first")
    yv = as_float_array(y, "y")
    x1 = as_float_array(columns[0], "x")
    x2 = as_float_array(columns[1], "x")
    if yv.ndim != 1 or x1.ndim != 1 or x2.ndim != 1:
        raise ValueError("y and each regressor must be one-dimensional")
    if not len(yv) == len(x1) == len(x2):
        raise ValueError(f"y has {len(yv)} rows but x has {len(x1)}")
    raw = _cpp_core.rolling_ols(yv, x1, x2, window, min_obs, float(ridge_lambda))
    data = {"const": raw["alpha"], names[0]: raw["beta_B"], names[1]: raw["beta_Index"],
            "yhat": raw["yhat"], "r2": raw["r2"]}
    frame: pandas.DataFrame = pd.DataFrame(data, index=index if index is not None else pd.RangeIndex(len(yv)))
    return frame

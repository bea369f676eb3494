"""cpp_core.rolling_ols against per-window least squares on macrodata, with pandas labels."""
import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

import cpp_core


@pytest.fixture(scope="module")
def macro():
    m = sm.datasets.macrodata.load_pandas().data
    idx = pd.date_range("1959-03-31", periods=len(m), freq="QE")
    return pd.DataFrame(np.log(m[["realcons", "realinv", "realgdp"]].to_numpy()), index=idx,
                        columns=["cons", "inv", "gdp"])


def window_fit(y, X, i, window):
    rows = slice(i - window + 1, i + 1)
    A = np.column_stack([np.ones(window), X[rows]])
    ok = np.isfinite(A).all(axis=1) & np.isfinite(y[rows])
    coef, *_ = np.linalg.lstsq(A[ok], y[rows][ok], rcond=None)
    return coef


def test_matches_per_window_least_squares_with_labels(macro):
    y, X = macro["gdp"].copy(), macro[["cons", "inv"]]
    y.iloc[50] = np.nan  # one missing quarter: left out of its windows
    out = cpp_core.rolling_ols(y, X, window=24, min_obs=20)
    assert out.index.equals(macro.index)
    assert list(out.columns) == ["const", "cons", "inv", "yhat", "r2"]
    assert out.iloc[:23].isna().all().all()
    for i in (23, 60, 120, len(y) - 1):
        np.testing.assert_allclose(out.iloc[i, :3], window_fit(y.to_numpy(), X.to_numpy(), i,
                                                               24), rtol=1e-6)
    assert np.isfinite(out.iloc[60, :3]).all()
    # The window ending at the missing quarter still has a fit, and its regressors are known:
    # the fitted value predicts the missing observation.
    assert np.isfinite(out["yhat"].iloc[50]) and np.isfinite(out["const"].iloc[50])
    fitted = out["const"] + out["cons"] * X["cons"] + out["inv"] * X["inv"]
    np.testing.assert_allclose(out["yhat"].dropna(), fitted[out["yhat"].notna()], rtol=1e-12)


def test_regressor_forms_and_default_min_obs(macro):
    y = macro["gdp"]
    by_frame = cpp_core.rolling_ols(y, macro[["cons", "inv"]], 16)
    by_pair = cpp_core.rolling_ols(y, (macro["cons"], macro["inv"]), 16)
    pd.testing.assert_frame_equal(by_frame, by_pair)
    plain = cpp_core.rolling_ols(y.to_numpy(), macro[["cons", "inv"]].to_numpy(), 16)
    assert list(plain.columns) == ["const", "x1", "x2", "yhat", "r2"]
    assert isinstance(plain.index, pd.RangeIndex)
    np.testing.assert_array_equal(plain.to_numpy(), by_frame.to_numpy())
    # min_obs defaults to the window: a window with a gap has no fit.
    gappy = y.copy()
    gappy.iloc[30] = np.nan
    out = cpp_core.rolling_ols(gappy, macro[["cons", "inv"]], 16)
    assert out["const"].iloc[30:46].isna().all() and out["const"].iloc[[29, 46]].notna().all()


@pytest.mark.parametrize("kwargs, error, match", [
    (dict(window=0), ValueError, "window"),
    (dict(window=10.0), TypeError, "window"),
    (dict(window=10, min_obs=0), ValueError, "min_obs"),
    (dict(window=10, x=lambda m: m[["cons"]]), ValueError, "two columns"),
    (dict(window=10, x=lambda m: m[["cons", "inv"]].set_axis(["const", "inv"], axis=1)),
     ValueError, "const"),
    (dict(window=10, x=lambda m: m[["cons", "inv"]].iloc[::-1]), ValueError, "index"),
    (dict(window=10, x=lambda m: m[["cons", "inv"]].to_numpy()[:-1]), ValueError, "rows"),
])
def test_bad_arguments_raise(macro, kwargs, error, match):
    x = kwargs.pop("x", lambda m: m[["cons", "inv"]])(macro)
    with pytest.raises(error, match=match):
        cpp_core.rolling_ols(macro["gdp"], x, **kwargs)

"""cpp_core.rolling_ols against statsmodels' RollingOLS on the same windows: coefficients,
standard errors, t-values, R^2 and fitted values, with pandas labels, missing rows, expanding
windows, any number of regressors and any scale."""
import warnings

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from statsmodels.regression.rolling import RollingOLS

import _cpp_core
import cpp_core


@pytest.fixture(scope="module")
def macro():
    m = sm.datasets.macrodata.load_pandas().data
    idx = pd.date_range("1959-03-31", periods=len(m), freq="QE")
    cols = ["realgdp", "realcons", "realinv", "realgovt", "realdpi", "cpi", "m1", "tbilrate",
            "unemp", "pop", "infl", "realint"]
    return pd.DataFrame(m[cols].to_numpy(), index=idx, columns=cols)


def assert_equals_rolling_ols(out, y, X, window, rtol=1e-9, **kwargs):
    """Every column of rolling_ols against RollingOLS on the same (constant-first) design."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' warnings on exactly determined windows
        ref = RollingOLS(np.asarray(y, float), np.asarray(X, float), window, **kwargs).fit()
        names = list(out.columns[:X.shape[1]])
        exact = out["nobs"].to_numpy() == X.shape[1]  # no residual degree of freedom
        for got, want in [(out[names], ref.params),
                          (out[[f"bse_{c}" for c in names]], ref.bse),
                          (out[[f"t_{c}" for c in names]], ref.tvalues),
                          (out["r2"], ref.rsquared),
                          (out["yhat"], np.einsum("ij,ij->i", np.asarray(X, float),
                                                  np.asarray(ref.params)))]:
            got, want = np.asarray(got, float), np.array(want, float)
            if want.ndim == 2 and got.shape == want.shape and exact.any():
                if np.isnan(got[exact]).all():  # NaN where statsmodels divides by 0 dof
                    want[exact] = np.nan
            np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
            np.testing.assert_allclose(got, want, rtol=rtol, atol=0)


@pytest.mark.parametrize("k", [1, 2, 4, 5, 10])
@pytest.mark.parametrize("window, expanding, min_nobs", [(24, False, None), (40, True, None),
                                                          (30, True, 15), (203, True, None)])
def test_matches_statsmodels_rolling_ols(macro, k, window, expanding, min_nobs):
    # Growth rates of real macro series, with a missing quarter in y and one in a regressor:
    # rows with a missing value are left out of their windows, as RollingOLS does.
    levels = np.log(macro.iloc[:, :k + 1]) if k < 10 else np.log(macro.abs() + 1)
    growth = levels.diff().iloc[1:]
    y = growth["realgdp"].copy()
    X = growth.iloc[:, 1:k + 1].copy()
    y.iloc[50] = np.nan
    X.iloc[120, 0] = np.nan
    out = cpp_core.rolling_ols(y, X, window, min_nobs=min_nobs, expanding=expanding)
    assert out.index.equals(y.index)
    assert list(out.columns[:k + 3]) == ["const", *X.columns, "yhat", "r2"]
    # Eleven coefficients on 15 rows are ill-conditioned: there statsmodels' own inverse of
    # X'X is off by about 1e-9 (see the extended-precision test below).
    rtol = 1e-8 if (k, min_nobs) == (10, 15) else 1e-9
    assert_equals_rolling_ols(out, y, sm.add_constant(X), window, rtol=rtol,
                              min_nobs=min_nobs, expanding=expanding)


def test_ill_conditioned_window_against_extended_precision(macro):
    mpmath = pytest.importorskip("mpmath")
    growth = np.log(macro.abs() + 1).diff().iloc[1:]
    y, X = growth["realgdp"].to_numpy(), sm.add_constant(growth.iloc[:, 1:11]).to_numpy()
    out = cpp_core.rolling_ols(y, X[:, 1:], 30, min_nobs=15, expanding=True)
    with mpmath.workdps(50):
        for i in (14, 20, 46):
            rows = slice(max(0, i - 29), i + 1)
            A = mpmath.matrix(X[rows].tolist())
            b = mpmath.matrix(y[rows].tolist())
            exact = np.array(mpmath.lu_solve(A.T * A, A.T * b).tolist(), dtype=float).ravel()
            np.testing.assert_allclose(out.iloc[i, :11], exact, rtol=1e-10)


@pytest.mark.parametrize("scale", [1e-8, 1.0, 1e8])
def test_without_constant_and_at_any_scale(scale):
    rng = np.random.default_rng(7)
    X = rng.standard_normal((400, 3)) * scale
    y = X @ [0.5, -1.0, 2.0] + rng.standard_normal(400) * scale
    out = cpp_core.rolling_ols(y, X, 50, add_constant=False)
    assert list(out.columns[:3]) == ["x1", "x2", "x3"] and "const" not in out
    assert_equals_rolling_ols(out, y, X, 50)  # R^2 uncentred, as statsmodels without a constant
    with_const = cpp_core.rolling_ols(y, X, 50)
    assert_equals_rolling_ols(with_const, y, sm.add_constant(X), 50)


def test_price_levels_cost_no_digits():
    # Regressors at a level of 1e6 with moves of order 1: the slopes, their errors and R^2 are
    # those of the moves themselves (x - 1e6 is exact), which statsmodels fits accurately.
    rng = np.random.default_rng(11)
    moves = rng.standard_normal((600, 2)).cumsum(axis=0) * 0.01
    X = 1e6 + moves
    exact_moves = X - 1e6
    y = exact_moves @ [1.5, -0.7] + 0.05 * rng.standard_normal(600) + 3.0
    out = cpp_core.rolling_ols(y, X, 60)
    centred = cpp_core.rolling_ols(y, exact_moves, 60)
    ref = RollingOLS(y, sm.add_constant(exact_moves), 60).fit()
    slopes = ["x1", "x2", "bse_x1", "bse_x2", "r2", "yhat"]
    np.testing.assert_allclose(out[slopes[:2]], ref.params[:, 1:], rtol=1e-7)
    np.testing.assert_allclose(out[slopes[2:4]], ref.bse[:, 1:], rtol=1e-7)
    np.testing.assert_allclose(out["r2"], ref.rsquared, rtol=1e-9)
    np.testing.assert_allclose(out["yhat"], centred["yhat"], rtol=1e-9)


def test_one_regressor_and_missing_rows_from_the_issue():
    Y = pd.DataFrame(np.random.default_rng(1).normal(size=(300, 3)).cumsum(0), columns=list("abc"))
    out = cpp_core.rolling_ols(Y.a, Y.b, 20)
    assert list(out.columns) == ["const", "b", "yhat", "r2", "bse_const", "bse_b", "t_const",
                                 "t_b", "nobs"]
    assert_equals_rolling_ols(out, Y.a, sm.add_constant(Y.b), 20)
    # Every 7th y missing: only the warm-up rows are empty, as in RollingOLS.
    gappy = Y.a.where(Y.index % 7 != 0)
    out = cpp_core.rolling_ols(gappy, Y[["b", "c"]], 20)
    assert out["const"].isna().sum() == 19 and out["nobs"].iloc[19:].between(17, 18).all()
    assert_equals_rolling_ols(out, gappy, sm.add_constant(Y[["b", "c"]]), 20)
    # The fitted value of a row whose y is missing is still the window's prediction.
    assert np.isfinite(out["yhat"].iloc[21]) and np.isnan(gappy.iloc[21])


@pytest.mark.parametrize("k", [2, 5])
def test_collinear_windows_have_no_fit(k):
    # The last regressor repeats the first over rows 100-179 only: windows inside that stretch
    # are singular and give NaN (RollingOLS would return a pseudo-inverse), the others a fit.
    rng = np.random.default_rng(11)
    X = pd.DataFrame(rng.standard_normal((300, k)), columns=[f"x{j}" for j in range(k)])
    X.iloc[100:180, -1] = X.iloc[100:180, 0]
    y = X @ rng.uniform(-1, 1, k) + 0.1 * rng.standard_normal(300)
    out = cpp_core.rolling_ols(y, X, 30)
    inside = out.index[129:180]
    assert out.loc[inside, ["const", *X.columns, "yhat", "r2", "bse_const"]].isna().all().all()
    assert (out.loc[inside, "nobs"] == 30).all()
    fitted = out.index.difference(inside)[29:]
    assert out.loc[fitted].notna().all().all()
    ref = RollingOLS(y, sm.add_constant(X), 30).fit()
    np.testing.assert_allclose(out.loc[fitted, ["const", *X.columns]], ref.params.loc[fitted],
                               rtol=1e-9)
    np.testing.assert_allclose(out.loc[fitted, "r2"], ref.rsquared.loc[fitted], rtol=1e-9)


def test_regressor_forms_and_the_ridge_path(macro):
    y, X = np.log(macro["realgdp"]), np.log(macro[["realcons", "realinv"]])
    by_frame = cpp_core.rolling_ols(y, X, 16)
    by_pair = cpp_core.rolling_ols(y, (X["realcons"], X["realinv"]), 16)
    pd.testing.assert_frame_equal(by_frame, by_pair)
    plain = cpp_core.rolling_ols(y.to_numpy(), X.to_numpy(), 16)
    assert list(plain.columns[:3]) == ["const", "x1", "x2"]
    assert isinstance(plain.index, pd.RangeIndex)
    np.testing.assert_array_equal(plain.to_numpy(), by_frame.to_numpy())
    # The penalised fit of the core's three-coefficient kernel, on request.
    ridge = cpp_core.rolling_ols(y, X, 16, ridge_lambda=1e-3)
    assert list(ridge.columns) == ["const", "realcons", "realinv", "yhat", "r2"]
    assert np.isfinite(ridge.iloc[15:]).all().all()


@pytest.mark.parametrize("kwargs, error, match", [
    (dict(window=0), ValueError, "window"),
    (dict(window=10.0), TypeError, "window"),
    (dict(window=10, min_nobs=2), ValueError, "min_nobs"),
    (dict(window=10, min_nobs=11), ValueError, "min_nobs"),
    (dict(window=10, x=lambda m: m[["realcons", "realinv"]].set_axis(["const", "inv"], axis=1)),
     ValueError, "const"),
    (dict(window=10, x=lambda m: m[["realcons", "realinv"]].iloc[::-1]), ValueError, "index"),
    (dict(window=10, x=lambda m: m[["realcons", "realinv"]].to_numpy()[:-1]), ValueError, "rows"),
    (dict(window=10, x=lambda m: m[["realcons"]], ridge_lambda=1.0), ValueError, "two regressors"),
])
def test_bad_arguments_raise(macro, kwargs, error, match):
    x = kwargs.pop("x", lambda m: m[["realcons", "realinv"]])(macro)
    with pytest.raises(error, match=match):
        cpp_core.rolling_ols(macro["realgdp"], x, **kwargs)


def test_panel_of_series_on_one_index(macro):
    # Stocks on an index: each column of y its own regression, with its own missing rows.
    rng = np.random.default_rng(3)
    market = pd.Series(rng.standard_normal(400).cumsum(), name="index")
    Y = pd.DataFrame({f"s{j}": 0.5 * j * market + rng.standard_normal(400) for j in range(4)})
    Y.iloc[:25, 1] = np.nan                     # listed late
    Y.iloc[::9, 2] = np.nan                     # gaps
    out = cpp_core.rolling_ols(Y, market, 60)
    assert list(out.columns.levels[0]) == list(Y.columns) and out.index.equals(Y.index)
    assert list(out["s2"].columns[:4]) == ["const", "index", "yhat", "r2"]
    for column in ("s1", "s2"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ref = RollingOLS(Y[column], sm.add_constant(market), 60).fit()
        np.testing.assert_allclose(out[column][["const", "index"]], ref.params, rtol=1e-9)
        np.testing.assert_allclose(out[column][["bse_const", "bse_index"]], ref.bse, rtol=1e-9)


@pytest.mark.parametrize("k, add_constant", [(3, True), (6, False)])
def test_core_dict_and_block_layouts_agree(k, add_constant):
    # The core's dict of arrays (row-major n x p) and the public DataFrame's column-major block
    # are written through different strides by the same fits.
    rng = np.random.default_rng(5)
    X = rng.standard_normal((500, k)).cumsum(0)
    y = X @ rng.uniform(-1, 1, k) + rng.standard_normal(500)
    y[::11] = np.nan
    raw = _cpp_core.rolling_least_squares(y, X, 40, None, True, add_constant)
    block = _cpp_core._rolling_least_squares_block(y, X, 40, None, True, add_constant)
    p = k + add_constant
    columns = [raw["params"], raw["fitted"][:, None], raw["rsquared"][:, None], raw["bse"],
               raw["tvalues"], raw["nobs"][:, None]]
    np.testing.assert_array_equal(block, np.hstack(columns))
    assert block.shape == (500, 3 * p + 3) and np.isfinite(block[39:, :p]).all()

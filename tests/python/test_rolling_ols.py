"""rolling_ols against a direct least-squares fit of every window (numpy.linalg.lstsq) and
the closed-form ridge solution (M + lambda I)^-1 v."""
import tracemalloc

import numpy as np
import pytest

import _cpp_core

KEYS = ["alpha", "beta_B", "beta_Index", "r2", "yhat"]
INT_MAX, INT_MIN = 2**31 - 1, -2**31


def oracle(y, x1, x2, window, min_obs, ridge=0.0):
    """Per-window fit on the finite rows; NaN where no estimate exists."""
    n = len(y)
    out = {k: np.full(n, np.nan) for k in KEYS}
    finite = np.isfinite(y) & np.isfinite(x1) & np.isfinite(x2)
    for i in range(max(window - 1, 0), n):
        rows = np.arange(i - window + 1, i + 1)
        rows = rows[finite[rows]]
        if len(rows) < max(min_obs, 3):
            continue
        X = np.column_stack([np.ones(len(rows)), x1[rows], x2[rows]])
        Y = y[rows]
        M, v = X.T @ X, X.T @ Y
        if ridge > 0:
            b = np.linalg.solve(M + ridge * np.eye(3), v)
        else:
            b = np.linalg.lstsq(X, Y, rcond=None)[0]
        out["alpha"][i], out["beta_B"][i], out["beta_Index"][i] = b
        if finite[i]:
            out["yhat"][i] = b @ [1.0, x1[i], x2[i]]
            sst = np.sum((Y - Y.mean()) ** 2)
            # Residual sum as Syy - b.v, which is the ordinary SSR when b is the OLS fit.
            out["r2"][i] = 1.0 - (Y @ Y - b @ v) / sst if sst > 1e-9 else 1.0
    return out


def assert_matches(got, want, rtol=1e-10, atol=1e-12):
    assert list(got) == KEYS
    for k in KEYS:
        assert got[k].dtype == np.float64 and got[k].shape == want[k].shape
        np.testing.assert_array_equal(np.isnan(got[k]), np.isnan(want[k]), err_msg=k)
        np.testing.assert_allclose(got[k], want[k], rtol=rtol, atol=atol, err_msg=k)


@pytest.fixture
def data():
    rng = np.random.default_rng(11)
    n = 160
    x1 = rng.standard_normal(n)
    x2 = rng.standard_normal(n) + 0.3 * x1
    y = 1.5 - 0.8 * x1 + 2.0 * x2 + 0.5 * rng.standard_normal(n)
    # Non-finite rows in each series, among them the last row of some windows.
    y[[3, 40, 41]] = np.nan
    x1[[12, 90]] = np.inf
    x2[[13, 91, n - 1]] = -np.inf
    return y, x1, x2


@pytest.mark.parametrize("window, min_obs", [(25, 10), (8, 6), (3, 0), (160, 3), (5, 5)])
def test_matches_lstsq_per_window(data, window, min_obs):
    y, x1, x2 = data
    got = _cpp_core.rolling_ols(y, x1, x2, window, min_obs)
    want = oracle(y, x1, x2, window, min_obs)
    assert_matches(got, want)
    assert np.isnan(got["alpha"][: window - 1]).all()
    # Windows ending on a non-finite row keep their coefficients but no yhat/r2.
    last_bad = [i for i in (40, 90, 91, 159) if np.isfinite(got["alpha"][i])]
    assert all(np.isnan(got["yhat"][i]) and np.isnan(got["r2"][i]) for i in last_bad)
    assert last_bad or window < 8


def test_min_obs_edge_counts_usable_rows():
    rng = np.random.default_rng(5)
    y, x1, x2 = rng.standard_normal((3, 30))
    y[[10, 11]] = np.nan
    # Windows of 6 rows hold 6, 5 or 4 usable rows; min_obs 5 keeps exactly those with >= 5.
    got = _cpp_core.rolling_ols(y, x1, x2, 6, 5)
    usable = np.array([np.isfinite(y[i - 5:i + 1]).sum() if i >= 5 else 0 for i in range(30)])
    assert set(usable[5:]) == {4, 5, 6}
    np.testing.assert_array_equal(np.isfinite(got["alpha"]), usable >= 5)
    assert_matches(got, oracle(y, x1, x2, 6, 5))
    # min_obs below 3 counts as 3; above the window nothing is ever estimated.
    for low in (INT_MIN, -1, 0, 1, 2):
        assert_matches(_cpp_core.rolling_ols(y, x1, x2, 6, low), oracle(y, x1, x2, 6, 3))
    for high in (7, INT_MAX):
        assert all(np.isnan(v).all() for v in _cpp_core.rolling_ols(y, x1, x2, 6, high).values())


@pytest.mark.parametrize("ridge", [0.5, 1.0, 25.0])
def test_ridge_matches_closed_form(data, ridge):
    y, x1, x2 = data
    assert_matches(_cpp_core.rolling_ols(y, x1, x2, 20, 5, ridge), oracle(y, x1, x2, 20, 5, ridge))


def test_non_positive_ridge_is_ignored(data):
    y, x1, x2 = data
    plain = _cpp_core.rolling_ols(y, x1, x2, 20, 5)
    for ridge in (0.0, -0.0, -3.0, float("nan")):
        got = _cpp_core.rolling_ols(y, x1, x2, 20, 5, ridge)
        for k in KEYS:
            np.testing.assert_array_equal(got[k], plain[k])


def test_singular_windows_need_the_penalty():
    rng = np.random.default_rng(2)
    n = 40
    x1 = rng.standard_normal(n)
    x2 = rng.standard_normal(n)
    y = 1.0 + x1 - x2 + 0.1 * rng.standard_normal(n)
    x1[10:20] = 1.0              # x1 repeats the intercept
    x2[25:35] = x1[25:35]        # x2 copies x1
    got = _cpp_core.rolling_ols(y, x1, x2, 8, 3)
    for i in list(range(17, 20)) + list(range(32, 35)):
        assert all(np.isnan(got[k][i]) for k in KEYS), i
    assert_matches(_cpp_core.rolling_ols(y, x1, x2, 8, 3, 1.0), oracle(y, x1, x2, 8, 3, 1.0))


def test_exact_fit_and_constant_y():
    rng = np.random.default_rng(8)
    x1, x2 = rng.standard_normal((2, 50))
    got = _cpp_core.rolling_ols(2 + 3 * x1 - x2, x1, x2, 10, 3)
    for k, value in [("alpha", 2.0), ("beta_B", 3.0), ("beta_Index", -1.0), ("r2", 1.0)]:
        np.testing.assert_allclose(got[k][9:], value, rtol=0, atol=1e-12)
    flat = _cpp_core.rolling_ols(np.full(50, 4.25), x1, x2, 10, 3)
    np.testing.assert_array_equal(flat["r2"][9:], 1.0)
    np.testing.assert_allclose(flat["alpha"][9:], 4.25, rtol=1e-13)


def test_drift_with_large_offset():
    # y carries an offset of 1e6 and a drift; x1 drifts too. The intercept absorbs the offset.
    # The raw sums of the normal equations are of size 1e6^2 * window, so the slopes keep
    # about 8 digits, and R^2 = 1 - (Syy - b.v) / SST, linear in b and v, moves by
    # |delta b|.|v| / SST on top of the rounding of Syy (eps * Syy / SST).
    rng = np.random.default_rng(3)
    n, window = 400, 60
    t = np.arange(n)
    x1 = np.cumsum(0.1 + rng.standard_normal(n))
    x2 = rng.standard_normal(n)
    y = 1e6 + 0.5 * t + 2 * x1 - x2 + rng.standard_normal(n)
    got = _cpp_core.rolling_ols(y, x1, x2, window, 10)
    want = oracle(y, x1, x2, window, 10)
    np.testing.assert_allclose(got["alpha"], want["alpha"], rtol=1e-11)
    np.testing.assert_allclose(got["yhat"], want["yhat"], rtol=1e-11)
    np.testing.assert_allclose(got["beta_B"], want["beta_B"], rtol=1e-5)
    np.testing.assert_allclose(got["beta_Index"], want["beta_Index"], rtol=1e-5)
    for i in range(window - 1, n):
        rows = slice(i - window + 1, i + 1)
        v = np.abs([y[rows].sum(), x1[rows] @ y[rows], x2[rows] @ y[rows]])
        db = np.abs([got[k][i] - want[k][i] for k in ("alpha", "beta_B", "beta_Index")])
        sst = np.var(y[rows]) * window
        bound = (db @ v + 16 * np.finfo(float).eps * (y[rows] @ y[rows])) / sst
        assert abs(got["r2"][i] - want["r2"][i]) <= 2 * bound, i


@pytest.mark.parametrize("window", [INT_MIN, -5, 0, 31, INT_MAX])
def test_windows_holding_no_row_or_too_long_give_nan(window):
    y, x1, x2 = np.random.default_rng(1).standard_normal((3, 30))
    got = _cpp_core.rolling_ols(y, x1, x2, window, 3)
    assert list(got) == KEYS and all(v.shape == (30,) and np.isnan(v).all() for v in got.values())


def test_empty_input_and_window_equal_to_length():
    empty = _cpp_core.rolling_ols([], [], [], 5, 3)
    assert list(empty) == KEYS and all(v.dtype == np.float64 and v.size == 0 for v in empty.values())
    y, x1, x2 = np.random.default_rng(4).standard_normal((3, 30))
    got = _cpp_core.rolling_ols(y, x1, x2, 30, 3)
    assert np.isnan(got["alpha"][:29]).all() and np.isfinite(got["alpha"][29])


@pytest.mark.parametrize("bad", [2**31, -2**31 - 1, 5.0, None])
def test_window_and_min_obs_are_32_bit_ints(bad):
    y = np.zeros(10)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _cpp_core.rolling_ols(y, y, y, bad, 3)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _cpp_core.rolling_ols(y, y, y, 3, bad)


def test_boundary_conversions_and_in_place_views(data):
    y, x1, x2 = data
    ref = _cpp_core.rolling_ols(y, x1, x2, 12, 4)
    # Stride-2 views into a wider buffer, one of them read-only: used in place.
    wide = np.empty((3, 2 * len(y)))
    wide[:, ::2] = [y, x1, x2]
    views = [wide[0, ::2], wide[1, ::2], wide[2, ::2]]
    views[1].flags.writeable = False
    tracemalloc.start()
    got = _cpp_core.rolling_ols(*views, window=12, min_obs=4, ridge_lambda=0.0)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert peak < 5 * 8 * len(y) + 4096  # the five results, no copy of an input
    for k in KEYS:
        np.testing.assert_array_equal(got[k], ref[k])
    # Negative strides too: a reversed view is read as the reversed series.
    rev = _cpp_core.rolling_ols(y[::-1], x1[::-1], x2[::-1], 12, 4)
    assert_matches(rev, oracle(y[::-1].copy(), x1[::-1].copy(), x2[::-1].copy(), 12, 4))
    # Integer arrays and lists are converted to float64.
    ints = np.arange(40, dtype=np.int64)
    sq = (ints * ints % 7).tolist()
    conv = _cpp_core.rolling_ols(ints * 3 + 1, ints, sq, 10, 3)
    want = oracle((ints * 3 + 1).astype(float), ints.astype(float), np.array(sq, float), 10, 3)
    assert_matches(conv, want, rtol=1e-9, atol=1e-9)


def test_array_errors():
    a = np.zeros(10)
    with pytest.raises(RuntimeError, match="^Input arrays must have the same length$"):
        _cpp_core.rolling_ols(a, a, np.zeros(9), 3, 3)
    with pytest.raises(RuntimeError, match="^Input arrays must have the same length$"):
        _cpp_core.rolling_ols(a, np.zeros(11), a, 3, 3)
    # The dimension check comes first, even when the lengths differ as well.
    with pytest.raises(ValueError, match="^array has incorrect number of dimensions: 2; expected 1$"):
        _cpp_core.rolling_ols(a, np.zeros((2, 4)), a, 3, 3)
    with pytest.raises(ValueError, match="^array has incorrect number of dimensions: 0; expected 1$"):
        _cpp_core.rolling_ols(a, a, 1.5, 3, 3)
    with pytest.raises(TypeError):
        _cpp_core.rolling_ols(np.array(["a", "b"]), a, a, 3, 3)

"""rolling_ols against a per-window least-squares fit in extended precision (np.longdouble,
centred sums), on real data that ships with statsmodels, log prices and price levels at any
scale, with non-finite rows; the NaN rules, the penalty, and the argument handling."""
import tracemalloc

import numpy as np
import pytest
import statsmodels.api as sm

import _cpp_core

KEYS = ["alpha", "beta_B", "beta_Index", "r2", "yhat"]
INT_MAX, INT_MIN = 2**31 - 1, -2**31
LD = np.longdouble


def reference(y, x1, x2, window, min_obs, ridge=0.0):
    """Per-window fit on the finite rows in extended precision, with the natural scale of
    each coefficient's error: |x_j - mean| / |y - mean| for the slopes and
    |ybar| + |b1 x1bar| + |b2 x2bar| + sd(y) for the intercept. NaN where no estimate exists."""
    n = len(y)
    out = {k: np.full(n, np.nan) for k in KEYS + ["s1", "s2", "sa"]}
    finite = np.isfinite(y) & np.isfinite(x1) & np.isfinite(x2)
    for i in range(max(window - 1, 0), n):
        rows = np.arange(i - window + 1, i + 1)
        rows = rows[finite[rows]]
        if len(rows) < max(min_obs, 3):
            continue
        Y, U, V = (np.asarray(a[rows], dtype=LD) for a in (y, x1, x2))
        k = LD(len(rows))
        my, mu, mv = Y.mean(), U.mean(), V.mean()
        Yc, Uc, Vc = Y - my, U - mu, V - mv
        suu, suv, svv = Uc @ Uc, Uc @ Vc, Vc @ Vc
        suy, svy, syy = Uc @ Yc, Vc @ Yc, Yc @ Yc
        if ridge > 0:
            M = np.array([[k + LD(ridge), k * mu, k * mv],
                          [k * mu, suu + k * mu * mu + LD(ridge), suv + k * mu * mv],
                          [k * mv, suv + k * mu * mv, svv + k * mv * mv + LD(ridge)]])
            rhs = np.array([k * my, suy + k * mu * my, svy + k * mv * my])
            a, b1, b2 = gauss_solve(M, rhs)
            resid = Y - (a + b1 * U + b2 * V)
            r2 = 1 - (resid @ resid) / syy if syy > 0 else LD(1)
        else:
            det = suu * svv - suv * suv
            if suu == 0 or svv == 0 or det <= 1e-12 * suu * svv:
                continue
            b1 = (svv * suy - suv * svy) / det
            b2 = (suu * svy - suv * suy) / det
            a = my - b1 * mu - b2 * mv
            r2 = (b1 * suy + b2 * svy) / syy if syy > 0 else LD(1)
        out["alpha"][i], out["beta_B"][i], out["beta_Index"][i], out["r2"][i] = a, b1, b2, r2
        if np.isfinite(x1[i]) and np.isfinite(x2[i]):
            out["yhat"][i] = a + b1 * LD(x1[i]) + b2 * LD(x2[i])
        sy = np.sqrt(syy) if syy > 0 else (abs(my) or LD(1))
        out["s1"][i], out["s2"][i] = np.sqrt(suu) / sy, np.sqrt(svv) / sy
        out["sa"][i] = abs(my) + abs(b1 * mu) + abs(b2 * mv) + np.sqrt(syy / k)
    return out


def gauss_solve(M, rhs):
    """Gaussian elimination with partial pivoting (np.linalg has no long double solver)."""
    A = np.column_stack([M, rhs])
    for c in range(3):
        p = c + int(np.argmax(np.abs(A[c:, c])))
        A[[c, p]] = A[[p, c]]
        for r in range(c + 1, 3):
            A[r] -= A[r, c] / A[c, c] * A[c]
    x = np.zeros(3, dtype=LD)
    for r in (2, 1, 0):
        x[r] = (A[r, 3] - A[r, r + 1:3] @ x[r + 1:]) / A[r, r]
    return x


def worst_errors(got, ref):
    """Column-scaled coefficient error, intercept and yhat errors relative to their scale, r2."""
    with np.errstate(invalid="ignore"):
        e = [np.abs(got["beta_B"] - ref["beta_B"]) * ref["s1"],
             np.abs(got["beta_Index"] - ref["beta_Index"]) * ref["s2"],
             np.abs(got["alpha"] - ref["alpha"]) / ref["sa"],
             np.abs(got["yhat"] - ref["yhat"]) / (ref["sa"] + np.abs(ref["yhat"])),
             np.abs(got["r2"] - ref["r2"])]
    return [float(np.nanmax(v)) if np.isfinite(v).any() else 0.0 for v in e]


def assert_matches(got, ref, tol=1e-9):
    assert list(got) == KEYS
    for k in KEYS:
        assert got[k].dtype == np.float64 and got[k].shape == ref[k].shape
        np.testing.assert_array_equal(np.isnan(got[k]), np.isnan(ref[k]), err_msg=k)
    assert max(worst_errors(got, ref)) <= tol, worst_errors(got, ref)


# ---- real data, prices at any scale ----------------------------------------------------------

def macrodata():
    d = sm.datasets.macrodata.load_pandas().data
    return d["realcons"].to_numpy(), d["realgdp"].to_numpy(), d["realinv"].to_numpy()


def log_prices(n=2000, seed=1):
    e = np.random.default_rng(seed).normal(size=(3, n)).cumsum(1) * 0.01
    noise = 0.003 * np.random.default_rng(seed + 1).normal(size=n)
    return 4.6 + 0.8 * e[0] + 0.1 * e[1] + noise, 4.6 + e[0], 4.6 + e[1]


def price_levels(n=1500, seed=4):
    rng = np.random.default_rng(seed)
    x1 = 1e3 * np.exp(np.cumsum(0.01 * rng.normal(size=n)))
    x2 = 1e3 * np.exp(np.cumsum(0.01 * rng.normal(size=n)))
    return 50 + 0.6 * x1 + 0.3 * x2 + rng.normal(size=n), x1, x2


def with_gaps(data):
    """macrodata with a NaN and an infinity in each series, as after a merge or a diff."""
    y, x1, x2 = (a.copy() for a in data)
    y[[0, 77]] = np.nan
    x1[[30, 31]] = np.inf
    x2[150] = np.nan
    return y, x1, x2


DATA = {"macrodata": macrodata, "log prices": log_prices, "price levels": price_levels,
        "macrodata with gaps": lambda: with_gaps(macrodata())}


@pytest.mark.parametrize("scale", [1.0, 1e-8, 1e8])
@pytest.mark.parametrize("name, window", [("macrodata", 20), ("macrodata", 60),
                                          ("log prices", 60), ("log prices", 250),
                                          ("price levels", 60), ("macrodata with gaps", 20)])
def test_real_data_matches_extended_precision(name, window, scale):
    y, x1, x2 = (scale * a for a in DATA[name]())
    got = _cpp_core.rolling_ols(y, x1, x2, window, window // 2)
    ref = reference(y, x1, x2, window, window // 2)
    assert_matches(got, ref, tol=1e-9)
    # Every window that fits gives numbers, at any scale; no r2 outside [0, 1].
    assert np.isfinite(got["alpha"][window - 1:]).sum() == np.isfinite(ref["alpha"]).sum() > 0
    r2 = got["r2"][np.isfinite(got["r2"])]
    assert (r2 >= 0).all() and (r2 <= 1).all()


def test_results_scale_with_the_data_and_ignore_offsets():
    y, x1, x2 = price_levels()
    base = _cpp_core.rolling_ols(y, x1, x2, 60, 30)
    for c in (1e-8, 3.7, 1e8):
        got = _cpp_core.rolling_ols(c * y, c * x1, c * x2, 60, 30)
        for k in ("beta_B", "beta_Index", "r2"):
            np.testing.assert_allclose(got[k], base[k], rtol=1e-10, atol=1e-12, err_msg=k)
        for k in ("alpha", "yhat"):
            np.testing.assert_allclose(got[k], c * base[k], rtol=1e-10, err_msg=k)
    # Beyond about 1e+-75 the slopes' determinant (a product of two squared spreads) leaves the
    # double range: windows then give no estimate, never a wrong one.
    for c in (1e-100, 1e-78, 1e76, 1e100):
        got = _cpp_core.rolling_ols(c * y, c * x1, c * x2, 60, 30)
        for k in ("beta_B", "beta_Index", "r2"):
            estimated = ~np.isnan(got[k])
            np.testing.assert_allclose(got[k][estimated], base[k][estimated], rtol=1e-10,
                                       atol=1e-12, err_msg=f"{k} at {c}")
    # An offset on y moves the intercept and the fit only; one on x1 moves the intercept by
    # -beta_B times it. The slopes and r2 stay.
    shifted = _cpp_core.rolling_ols(y + 1e4, x1 - 500.0, x2, 60, 30)
    for k in ("beta_B", "beta_Index", "r2"):
        np.testing.assert_allclose(shifted[k], base[k], rtol=1e-9, atol=1e-12, err_msg=k)
    np.testing.assert_allclose(shifted["alpha"], base["alpha"] + 1e4 + 500.0 * base["beta_B"],
                               rtol=1e-10)
    np.testing.assert_allclose(shifted["yhat"], base["yhat"] + 1e4, rtol=1e-10)


def test_reported_failures_on_ordinary_data():
    # Log prices: r2 stayed above 1 with raw sums; tiny-scale data gave NaN in every window.
    got = _cpp_core.rolling_ols(*log_prices(), 60, 60)
    assert np.nanmax(got["r2"]) <= 1.0 and np.isfinite(got["r2"][59:]).all()
    small = np.random.default_rng(2).normal(size=(3, 1000)) * 5e-6
    assert np.isfinite(_cpp_core.rolling_ols(*small, 60, 60)["beta_B"][59:]).all()
    # A non-finite y in the last row: coefficients, r2 and yhat of the window are all set.
    y, a, b = np.random.default_rng(0).normal(size=(3, 60))
    y[40] = np.nan
    got = _cpp_core.rolling_ols(y, a, b, 20, 10)
    assert all(np.isfinite(got[k][40]) for k in KEYS)


# ---- NaN rules, windows and min_obs ---------------------------------------------------------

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
def test_matches_reference_per_window(data, window, min_obs):
    y, x1, x2 = data
    got = _cpp_core.rolling_ols(y, x1, x2, window, min_obs)
    assert_matches(got, reference(y, x1, x2, window, min_obs))
    assert np.isnan(got["alpha"][: window - 1]).all()
    fitted = np.isfinite(got["alpha"])
    # r2 wherever there are coefficients; yhat too unless the row's regressors are not finite.
    np.testing.assert_array_equal(np.isfinite(got["r2"]), fitted)
    np.testing.assert_array_equal(np.isfinite(got["yhat"]),
                                  fitted & np.isfinite(x1) & np.isfinite(x2))


def test_min_obs_edge_counts_usable_rows():
    rng = np.random.default_rng(5)
    y, x1, x2 = rng.standard_normal((3, 30))
    y[[10, 11]] = np.nan
    # Windows of 6 rows hold 6, 5 or 4 usable rows; min_obs 5 keeps exactly those with >= 5.
    got = _cpp_core.rolling_ols(y, x1, x2, 6, 5)
    usable = np.array([np.isfinite(y[i - 5:i + 1]).sum() if i >= 5 else 0 for i in range(30)])
    assert set(usable[5:]) == {4, 5, 6}
    np.testing.assert_array_equal(np.isfinite(got["alpha"]), usable >= 5)
    assert_matches(got, reference(y, x1, x2, 6, 5))
    # min_obs below 3 counts as 3; above the window nothing is ever estimated.
    for low in (INT_MIN, -1, 0, 1, 2):
        assert_matches(_cpp_core.rolling_ols(y, x1, x2, 6, low), reference(y, x1, x2, 6, 3))
    for high in (7, INT_MAX):
        assert all(np.isnan(v).all() for v in _cpp_core.rolling_ols(y, x1, x2, 6, high).values())


@pytest.mark.parametrize("ridge", [0.5, 1.0, 25.0])
def test_ridge_matches_penalised_normal_equations(data, ridge):
    y, x1, x2 = data
    got = _cpp_core.rolling_ols(y, x1, x2, 20, 5, ridge)
    assert_matches(got, reference(y, x1, x2, 20, 5, ridge))
    # r2 of a penalised fit is 1 - SSR/SST of that fit: below the OLS r2, negative if need be.
    plain = _cpp_core.rolling_ols(y, x1, x2, 20, 5)
    both = np.isfinite(got["r2"]) & np.isfinite(plain["r2"])
    assert (got["r2"][both] <= plain["r2"][both] + 1e-12).all()
    heavy = _cpp_core.rolling_ols(y + 100.0, x1, x2, 20, 5, 1e6)
    assert np.nanmax(heavy["r2"]) < 0


def test_zero_ridge_is_the_plain_fit_and_a_meaningless_one_is_refused(data):
    y, x1, x2 = data
    plain = _cpp_core.rolling_ols(y, x1, x2, 20, 5)
    for ridge in (0.0, -0.0):
        got = _cpp_core.rolling_ols(y, x1, x2, 20, 5, ridge)
        for k in KEYS:
            np.testing.assert_array_equal(got[k], plain[k])
    # Read as "no penalty" (NaN, negative) or as a fit of the penalty alone (infinity) before.
    for ridge in (-3.0, float("nan"), float("inf"), -float("inf")):
        with pytest.raises(ValueError, match="ridge_lambda must be finite and non-negative"):
            _cpp_core.rolling_ols(y, x1, x2, 20, 5, ridge)


@pytest.mark.parametrize("scale", [1.0, 1e-8, 1e8])
def test_singular_windows_need_the_penalty(scale):
    rng = np.random.default_rng(2)
    n = 40
    x1 = rng.standard_normal(n)
    x2 = rng.standard_normal(n)
    y = 1.0 + x1 - x2 + 0.1 * rng.standard_normal(n)
    x1[10:20] = 1.0              # x1 repeats the intercept
    x2[25:35] = x1[25:35]        # x2 copies x1
    y, x1, x2 = scale * y, scale * x1, scale * x2
    got = _cpp_core.rolling_ols(y, x1, x2, 8, 3)
    singular = list(range(17, 20)) + list(range(32, 35))
    for i in singular:
        assert all(np.isnan(got[k][i]) for k in KEYS), i
    others = [i for i in range(7, n) if i not in singular]
    assert np.isfinite(got["alpha"][others]).all()
    lam = scale * scale
    assert_matches(_cpp_core.rolling_ols(y, x1, x2, 8, 3, lam), reference(y, x1, x2, 8, 3, lam),
                   tol=1e-8)


def test_exact_fit_and_constant_y():
    rng = np.random.default_rng(8)
    x1, x2 = rng.standard_normal((2, 50))
    got = _cpp_core.rolling_ols(2 + 3 * x1 - x2, x1, x2, 10, 3)
    for k, value in [("alpha", 2.0), ("beta_B", 3.0), ("beta_Index", -1.0), ("r2", 1.0)]:
        np.testing.assert_allclose(got[k][9:], value, rtol=0, atol=1e-12)
    flat = _cpp_core.rolling_ols(np.full(50, 4.25), x1, x2, 10, 3)
    np.testing.assert_array_equal(flat["r2"][9:], 1.0)
    np.testing.assert_allclose(flat["alpha"][9:], 4.25, rtol=1e-13)
    np.testing.assert_allclose(flat["beta_B"][9:], 0.0, atol=1e-13)


def test_long_window_matches_its_reference():
    # One window of 20,000 rows of price levels: the last row against the reference.
    y, x1, x2 = price_levels(n=30_000, seed=9)
    got = _cpp_core.rolling_ols(y, x1, x2, 20_000, 10)
    ref = reference(y[-20_000:], x1[-20_000:], x2[-20_000:], 20_000, 10)
    tail = {k: got[k][-1:] for k in KEYS}
    assert max(worst_errors(tail, {k: v[-1:] for k, v in ref.items()})) <= 1e-9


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
    assert_matches(rev, reference(y[::-1].copy(), x1[::-1].copy(), x2[::-1].copy(), 12, 4))
    # Integer arrays and lists are converted to float64.
    ints = np.arange(40, dtype=np.int64)
    sq = (ints * ints % 7).tolist()
    conv = _cpp_core.rolling_ols(ints * 3 + 1, ints, sq, 10, 3)
    want = reference((ints * 3 + 1).astype(float), ints.astype(float), np.array(sq, float), 10, 3)
    assert_matches(conv, want)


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

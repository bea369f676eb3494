"""Numerics of the augmented Engle-Granger test, for one regression and for a whole universe.

Every pair shares one structure. With the deterministic terms (and any common regressors)
partialled out of every series first (Frisch-Waugh-Lovell), the hedge regression of y on x
leaves the residual e = y~ - b x~, and the augmented Dickey-Fuller regression without
deterministic terms on e,

    de_t = gamma e_{t-1} + sum_{j=1..L} phi_j de_{t-j} + u_t,

needs only the cross products of the m = p + 2 shifted columns (e_{t-1}, de_{t-1}, ..., de_{t-p},
de_t) over the common sample t = p+1 .. n-1 (p the largest lag). Those are a quadratic form in
(1, -b) of the same cross products of y and x, so the cross products of all shifted series of a
universe, taken by a few matrix products per pair of blocks, give every pair's regression: the lag search from
one Cholesky factorisation of its m x m matrix (the sums of squares of all nested lag counts
are partial sums of the last row of the factor), then the chosen lag refitted on its own longer
sample (the first p - L rows added one by one), as statsmodels' adfuller does.

Digits: the quadratic form cancels where the pair's residual is small against its levels. The
series are centred (detrended) before any product, and each pair's cancellation factor (the
sum of the magnitudes of the three terms over the result) is checked; a pair beyond
RECOMPUTE_CONDITION has its residual formed explicitly and its cross products recomputed, so
every row keeps the accuracy of the single test.

Arrays of many small matrices are kept as (row, column, pair) so that each step of the batched
Cholesky factorisation is one vector operation over all pairs (and gives the same bits
whichever batch a pair is in).
"""
from __future__ import annotations

import math
from typing import Any

import numpy as np
import numpy.typing as npt

FloatArray = npt.NDArray[np.float64]

# Sum of the magnitudes of the terms of a pair's residual cross product over its value beyond
# which that pair is recomputed from its explicit residual: 1e5 keeps the statistic within
# about 1e-10 relative of the single test.
RECOMPUTE_CONDITION = 1e5
# statsmodels' coint skips the test when the hedge regression's R^2 reaches 1 - 100 sqrt(eps).
COLLINEAR_R2 = 1.0 - 100.0 * math.sqrt(np.finfo(np.float64).eps)


def default_max_lag(n: int) -> int:
    """Schwert's (1989) rule ceil(12 (n/100)^(1/4)), capped at n/2 - 1 as statsmodels' adfuller
    caps it without deterministic terms."""
    return min(int(math.ceil(12.0 * math.pow(n / 100.0, 0.25))), n // 2 - 1)


def deterministic_terms(n: int, trend: str) -> FloatArray:
    """Columns of the hedge regression's deterministic terms: constant, then trend 1 .. n."""
    cols = []
    if trend in ("c", "ct"):
        cols.append(np.ones(n))
    if trend == "ct":
        cols.append(np.arange(1.0, n + 1.0))
    return np.column_stack(cols) if cols else np.empty((n, 0))


def partial_out(Z: FloatArray, D: FloatArray) -> tuple[FloatArray, FloatArray]:
    """Residuals of every column of Z on the columns of D, and the coefficients (d x m).

    By a QR factorisation of D (orthogonal projection), so the residuals keep their digits
    whatever the level of the series. D must have full column rank (checked by the caller)."""
    if D.shape[1] == 0:
        return Z.copy(), np.empty((0, Z.shape[1]))
    Q, R = np.linalg.qr(D)
    proj = Q.T @ Z
    return Z - Q @ proj, np.linalg.solve(R, proj)


def cholesky(G: FloatArray) -> FloatArray:
    """Lower Cholesky factors of G (m x m x P: one symmetric matrix per pair, last axis).

    A pair whose matrix is not positive definite gets NaN from the failing pivot on."""
    m = G.shape[0]
    L = np.zeros_like(G)
    with np.errstate(invalid="ignore", divide="ignore"):
        for j in range(m):
            s = G[j, j].copy()
            for k in range(j):
                s -= L[j, k] * L[j, k]
            d = np.sqrt(np.where(s > 0.0, s, np.nan))
            L[j, j] = d
            if j + 1 < m:
                col = G[j + 1:, j].copy()
                for k in range(j):
                    col -= L[j + 1:, k] * L[j, k]
                L[j + 1:, j] = col / d
    return L


def shifted_columns(R: FloatArray, p: int) -> FloatArray:
    """The m = p + 2 shifted columns (level at t-1, differences at t-1 .. t-p, difference at t)
    of each series of R (n x s) over the rows t = p+1 .. n-1: an array (n-1-p) x s x m."""
    n = R.shape[0]
    dR = np.diff(R, axis=0)
    cols = [R[p:n - 1]] + [dR[p - j:n - 1 - j] for j in range(1, p + 1)] + [dR[p:n - 1]]
    return np.stack(cols, axis=2)


def residual_gram(E: FloatArray, p: int) -> FloatArray:
    """Cross products (m x m x P) of the shifted columns of explicit residuals E (n x P)."""
    S = np.ascontiguousarray(shifted_columns(E, p).transpose(1, 2, 0))  # P x m x rows
    return np.ascontiguousarray((S @ S.transpose(0, 2, 1)).transpose(1, 2, 0))


def adf_from_gram(G: FloatArray, head: FloatArray, n: int, p: int,
                  autolag: str | None) -> dict[str, Any]:
    """ADF without deterministic terms for P residual series of length n from their common-sample
    cross products G (m x m x P) and their first p + 1 values head ((p+1) x P).

    Returns stat, lag (-1 where no regression could be fitted), gamma (the level coefficient) and
    nobs of the refitted regression, each an array over the pairs."""
    P = G.shape[2]
    m = p + 2
    rows = n - 1 - p
    if autolag is None:
        lag = np.full(P, p)
    else:
        L = cholesky(G)
        q = L[m - 1, :m - 1]
        ssr = np.empty((m - 1, P))
        acc = L[m - 1, m - 1] * L[m - 1, m - 1]
        ssr[p] = acc
        for k in range(p - 1, -1, -1):
            acc = acc + q[k + 1] * q[k + 1]
            ssr[k] = acc
        count = np.arange(1.0, m)[:, None]
        penalty = 2.0 * count if autolag == "aic" else math.log(rows) * count
        with np.errstate(divide="ignore", invalid="ignore"):
            ic = rows * np.log(ssr / rows) + penalty
        ic = np.where(np.isnan(ic), np.inf, ic)
        lag = np.argmin(ic, axis=0)  # the first minimum: a tie goes to the fewer lags
        lag = np.where(np.isfinite(ic.min(axis=0)), lag, -1)
    stat = np.full(P, np.nan)
    gamma = np.full(P, np.nan)
    nobs = np.where(lag >= 0, n - 1 - lag, 0)
    for lg in np.unique(lag[lag >= 0]):
        lg = int(lg)
        idx = np.flatnonzero(lag == lg)
        # Refit order: de_{t-1} .. de_{t-L}, e_{t-1}, then de_t (the level coefficient last, so
        # its t-value is the last element of the factor's last row over the residual scale).
        order = list(range(1, lg + 1)) + [0, m - 1]
        H = G[np.ix_(order, order, idx)]
        e = head[:, idx]
        de = np.diff(e, axis=0)  # de[s] is the difference at t = s + 1
        for t in range(lg + 1, p + 1):  # rows of the refit sample before the common one
            v = [de[t - j - 1] for j in range(1, lg + 1)] + [e[t - 1], de[t - 1]]
            for a in range(lg + 2):
                for b in range(a, lg + 2):
                    H[a, b] += v[a] * v[b]
        for a in range(lg + 2):
            for b in range(a):
                H[a, b] = H[b, a]
        F = cholesky(H)
        k = lg + 1
        dof = (n - 1 - lg) - k
        with np.errstate(divide="ignore", invalid="ignore"):
            s = np.abs(F[k, k]) / math.sqrt(dof) if dof > 0 else np.full(len(idx), np.nan)
            stat[idx] = F[k, k - 1] / s
            gamma[idx] = F[k, k - 1] / F[k - 1, k - 1]
    return {"stat": stat, "lag": lag, "gamma": gamma, "nobs": nobs}


def half_life(gamma: FloatArray) -> FloatArray:
    """Half-life in observations of the deviation e_t = (1 + gamma) e_{t-1}: ln 2 / -ln|1 + gamma|
    (0 at gamma = -1; an alternating decay for -2 < gamma < -1); inf where the spread does not
    revert (gamma >= 0), NaN where it diverges (gamma <= -2)."""
    g = np.asarray(gamma, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        hl = math.log(2.0) / -np.log(np.abs(1.0 + g))
    hl = np.where(g >= 0.0, np.inf, hl)
    return np.where(g <= -2.0, np.nan, hl)


def _block_parts(R: FloatArray, p: int) -> tuple[FloatArray, FloatArray, FloatArray]:
    """Per block of series: the shifted columns as rows x m x s, each series' own cross
    products (m x m x s) and full-sample sums of squares (s)."""
    B = shifted_columns(R, p)
    Bt = np.ascontiguousarray(B.transpose(1, 2, 0))  # s x m x rows
    auto = np.ascontiguousarray((Bt @ Bt.transpose(0, 2, 1)).transpose(1, 2, 0))
    sq = np.einsum("ij,ij->j", R, R)
    return np.ascontiguousarray(B.transpose(0, 2, 1)), auto, sq


def _cross_products(RI: FloatArray, RJ: FloatArray, BI: FloatArray, BJ: FloatArray,
                    p: int) -> FloatArray:
    """Kt[i, j, y, x] = sum over the common sample of column i of y times column j of x, for y
    in block I and x in block J.

    Only the products that involve the lagged level or the current difference (4m - 4 of the m^2
    column pairs) are matrix products over the sample. Two lagged differences, at lags a and b,
    are the same sum as at lags a - d and b - d (d = min(a, b)) over the sample shifted by d
    rows: that sum plus the d products entering at the start minus the d leaving at the end,
    one small product of the edge rows per column pair. Each step is short, so Ctrl-C is
    answered between them."""
    m = p + 2
    n, sI = RI.shape
    sJ = RJ.shape[1]
    rows = BI.shape[0]
    core = [0, m - 1]
    Kt = np.empty((m, m, sI, sJ))
    # Every column of I against the two core columns of J, one column of I at a time (a product
    # of a few hundred million flops), then the core columns of I against every column of J.
    BJ_core = np.ascontiguousarray(BJ[:, core, :]).reshape(rows, 2 * sJ)
    for i in range(m):
        Kt[i, core] = (BI[:, i, :].T @ BJ_core).reshape(sI, 2, sJ).transpose(1, 0, 2)
    BJ_all = BJ.reshape(rows, m * sJ)
    for c in core:
        prod = (BI[:, c, :].T @ BJ_all).reshape(sI, m, sJ).transpose(1, 0, 2)
        cols = [j for j in range(m) if j not in core]
        Kt[c, cols] = prod[cols]
    dI = np.diff(RI, axis=0)  # dI[s] is the difference at t = s + 1
    dJ = dI if RJ is RI else np.diff(RJ, axis=0)
    for a in range(1, p + 1):
        for b in range(1, p + 1):
            d = min(a, b)
            a0, b0 = a - d, b - d
            head = np.arange(p + 1 - d, p + 1)
            tail = np.arange(n - d, n)
            ey = np.concatenate([dI[head - a0 - 1], dI[tail - a0 - 1]])
            ex = np.concatenate([dJ[head - b0 - 1], -dJ[tail - b0 - 1]])
            Kt[a, b] = Kt[a0 if a0 else m - 1, b0 if b0 else m - 1] + ey.T @ ex
    return Kt


def _pair_pass(Ry: FloatArray, Rx: FloatArray, Ay: FloatArray, Ax: FloatArray, Kt: FloatArray,
               Syx: FloatArray, Syy: FloatArray, Sxx: FloatArray, sst_y: FloatArray,
               n: int, p: int, autolag: str | None, same_block: bool) -> dict[str, Any]:
    """Every pair (y in one block, x in the other) from the blocks' cross products.

    Kt[i, j, y, x] = sum_t y^i_t x^j_t; Syx[y, x] the full-sample level cross product. In a
    block paired with itself the pairs of a series with itself are left out of the work (their
    rows are meaningless and dropped by the caller)."""
    ny, nx = Syx.shape
    with np.errstate(divide="ignore", invalid="ignore"):
        b = Syx / Sxx[None, :]
        ssr = Syy[:, None] - b * Syx
        r2 = 1.0 - ssr / sst_y[:, None]
    bb = b * b
    G = (Ay[:, :, :, None] - b * (Kt + Kt.transpose(1, 0, 2, 3))) + bb * Ax[:, :, None, :]
    G = G.reshape(G.shape[0], G.shape[1], ny * nx)
    # Cancellation factor of the level and of the difference column of each pair (infinite
    # where the computed sum of squares is not positive).
    cond = np.zeros(ny * nx)
    with np.errstate(divide="ignore", invalid="ignore"):
        for i in (0, p + 1):
            mag = ((Ay[i, i][:, None] + 2.0 * np.abs(b) * np.abs(Kt[i, i]))
                   + bb * Ax[i, i][None, :]).reshape(-1)
            cond = np.fmax(cond, np.where(G[i, i] > 0.0, mag / G[i, i], np.inf))
    bflat = b.reshape(-1)
    yi = np.repeat(np.arange(ny), nx)
    xi = np.tile(np.arange(nx), ny)
    work = np.isfinite(bflat) & ((yi != xi) if same_block else True)
    redo = np.flatnonzero(~(cond <= RECOMPUTE_CONDITION) & work)
    for start in range(0, len(redo), 256):
        sel = redo[start:start + 256]
        E = Ry[:, yi[sel]] - bflat[sel] * Rx[:, xi[sel]]
        G[:, :, sel] = residual_gram(E, p)
    head = Ry[:p + 1, yi] - bflat * Rx[:p + 1, xi]
    res = adf_from_gram(G, head, n, p, autolag)
    collinear = ~(r2.reshape(-1) < COLLINEAR_R2) & np.isfinite(bflat)
    res["stat"] = np.where(collinear, -np.inf, res["stat"])
    res["lag"] = np.where(collinear, -1, res["lag"])
    res["gamma"] = np.where(collinear, np.nan, res["gamma"])
    res["beta"] = bflat
    res["recomputed"] = np.zeros(ny * nx, dtype=bool)
    res["recomputed"][redo] = True
    return {k: v.reshape(ny, nx) for k, v in res.items()}


def screen_tile(RI: FloatArray, RJ: FloatArray, sst_I: FloatArray, sst_J: FloatArray,
                p: int, autolag: str | None, diagonal: bool) -> dict[str, dict[str, Any]]:
    """All ordered pairs between two blocks of partialled series (n x |I| and n x |J|).

    Returns "IJ" (y in I, x in J: arrays |I| x |J|) and, unless the blocks are the same,
    "JI" (y in J, x in I: arrays |J| x |I|). The result depends only on the two blocks."""
    # Fresh aligned copies: a block received from another process may sit at any offset of a
    # network buffer, and NumPy multiplies unaligned matrices without BLAS, in another order.
    RI = np.array(RI, dtype=np.float64, order="C", copy=True)
    RJ = RI if diagonal else np.array(RJ, dtype=np.float64, order="C", copy=True)
    n = RI.shape[0]
    BI, AI, SI = _block_parts(RI, p)
    if diagonal:
        BJ, AJ, SJ = BI, AI, SI
    else:
        BJ, AJ, SJ = _block_parts(RJ, p)
    Kt = _cross_products(RI, RJ, BI, BJ, p)
    S = RI.T @ RJ
    out = {"IJ": _pair_pass(RI, RJ, AI, AJ, Kt, S, SI, SJ, sst_I, n, p, autolag, diagonal)}
    if not diagonal:
        out["JI"] = _pair_pass(RJ, RI, AJ, AI, Kt.transpose(1, 0, 3, 2), S.T, SJ, SI, sst_J,
                               n, p, autolag, False)
    return out

"""Rounding of mpmath values to doubles, shared by the reference-table generators."""

import mpmath as mp


def correctly_rounded(v):
    """The double nearest to the mpf v (ties to even), subnormals included."""
    if v == 0:
        return 0.0
    _, e = mp.frexp(v)  # |v| in [2^(e-1), 2^e)
    quantum = mp.ldexp(1, max(int(e) - 1, -1022) - 52)
    n = mp.nint(v / quantum)
    return float(n * quantum)  # exactly representable, so float() is exact

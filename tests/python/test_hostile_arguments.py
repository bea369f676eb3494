"""Arguments that fight back: items whose __float__ rewrites or empties the list being converted,
raises (KeyboardInterrupt included) or returns nonsense, and containers NumPy cannot convert.
The calibrations must convert them or refuse them with an error naming the argument, never read
freed memory (the sanitizer run executes this file under AddressSanitizer) and never turn the
caller's own exception into another one.
"""
import math
import random

import numpy as np
import pytest

import _cpp_core as cc

SABR = dict(F=100.0, K=[90.0, 100.0, 110.0, 120.0], T=1.0, vols=[0.25, 0.2, 0.18, 0.17], beta=0.5)
HESTON = dict(S=100.0, K=[80.0, 90.0, 100.0, 110.0, 120.0], T=[1.0] * 5, r=0.01,
              prices=[22.0, 14.0, 8.0, 4.0, 2.0], max_iterations=3)


def test_item_that_empties_its_list_is_not_freed_while_converted():
    # The item's __float__ clears the list that holds the only reference to it (and to the
    # items after it); a 64 MiB payload makes a use of freed memory crash outside the sanitizer.
    class Evil(bytes):
        def __float__(self):
            quotes.clear()
            return 90.0

    quotes = [Evil(64 << 20), 100.0, 110.0, 120.0]
    fit = cc.sabr_calibrate(100.0, quotes, 1.0, [0.2] * 4, 0.5)
    assert fit["status"] in ("converged", "max_iterations", "no_progress")
    assert quotes == []


class Hostile:
    """A number whose conversion does one of several unfriendly things to its container."""

    def __init__(self, value, action, container, rng):
        self.value, self.action, self.container, self.rng = value, action, container, rng

    def __float__(self):
        c = self.container
        if self.action == "clear":
            c.clear()
        elif self.action == "append":
            c.extend([1.0] * 1000)
        elif self.action == "pop" and c:
            c.pop(self.rng.randrange(len(c)))
        elif self.action == "replace" and c:
            c[self.rng.randrange(len(c))] = Hostile(1.0, "clear", c, self.rng)
        elif self.action == "raise":
            raise ZeroDivisionError("from __float__")
        elif self.action == "interrupt":
            raise KeyboardInterrupt
        elif self.action == "not-a-float":
            return "1.0"  # TypeError from CPython: __float__ returned non-float
        return self.value


ACTIONS = ["clear", "append", "pop", "replace", "raise", "interrupt", "not-a-float", "none"]


@pytest.mark.parametrize("seed", range(40))
def test_hostile_items_are_converted_or_refused_never_misread(seed):
    rng = random.Random(seed)
    fn, base = (cc.sabr_calibrate, SABR) if seed % 2 == 0 else (cc.heston_calibrate, HESTON)
    args = dict(base)
    name = rng.choice(["K", "vols"] if fn is cc.sabr_calibrate else ["K", "prices"])
    items = []  # the list the hostile items act on: the argument itself, or a copy of a tuple
    for v in args[name]:
        items.append(Hostile(v, rng.choice(ACTIONS), items, rng) if rng.random() < 0.5 else v)
    snapshot = list(items)  # the values the call must see: the items as they were passed
    args[name] = items if rng.random() < 0.7 else tuple(items)
    expected_error = None
    for item in snapshot:
        if isinstance(item, Hostile):
            if item.action == "raise":
                expected_error = ZeroDivisionError
            elif item.action == "interrupt":
                expected_error = KeyboardInterrupt
            elif item.action == "not-a-float":
                expected_error = TypeError
            if expected_error:
                break
    if expected_error is not None:
        with pytest.raises(expected_error):
            fn(**args)
        return
    fit = fn(**args)
    clean = dict(args)
    clean[name] = [x.value if isinstance(x, Hostile) else x for x in snapshot]
    same = fn(**clean)
    assert fit.keys() == same.keys()
    for k in fit:
        if isinstance(fit[k], np.ndarray):  # the per-quote model values and errors
            assert np.array_equal(fit[k], same[k], equal_nan=True), k
        else:
            assert fit[k] == same[k] or (isinstance(fit[k], float) and math.isnan(fit[k])
                                          and math.isnan(same[k])), k


@pytest.mark.parametrize("bad,kind,words", [
    ("abc", TypeError, "vols must be a sequence or array of numbers, not str"),
    (b"abc", TypeError, "vols must be a sequence or array of numbers, not bytes"),
    ({0.2, 0.3, 0.4}, TypeError, "vols must be a sequence or array of numbers, not set"),
    ({1: 0.2, 2: 0.3, 3: 0.4}, TypeError, "vols must be a sequence or array of numbers, not dict"),
    ((v for v in [0.2, 0.3, 0.4]), TypeError, "vols must be a sequence or array of numbers"),
    ([0.2, "x", 0.4], TypeError, r"vols\[1\] must be a real number, not str"),
    ([0.2, None, 0.4], TypeError, r"vols\[1\] must be a real number, not NoneType"),
    ([0.2, [0.3], 0.4], ValueError, r"vols must be one-dimensional \(vols\[1\] is a sequence\)"),
    ([0.2, 10**400, 0.4], OverflowError, r"vols\[1\] is an integer too large for a float"),
    (np.ones((3, 1)), ValueError, "vols must be one-dimensional, got 2 dimensions"),
])
def test_bad_sequences_get_an_error_naming_the_argument(bad, kind, words):
    with pytest.raises(kind, match=words):
        cc.sabr_calibrate(100.0, [90.0, 100.0, 110.0], 1.0, bad, 0.5)


class Raising:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


@pytest.mark.parametrize("fn,n", [(cc.implied_volatility, 5), (cc.implied_normal_volatility, 5),
                                  (cc.sabr_implied_vol_hagan, 7)])
@pytest.mark.parametrize("exc", [KeyboardInterrupt, ZeroDivisionError, ValueError])
def test_scalar_functions_pass_on_what_float_raises(fn, n, exc):
    args = [100.0] * n
    args[1] = Raising(exc("mine"))
    with pytest.raises(exc):
        fn(*args)


def test_scalar_functions_name_an_integer_too_large():
    with pytest.raises(OverflowError, match="price"):
        cc.implied_volatility(10**400, 100.0, 100.0, 1.0, 1.0)
    with pytest.raises(OverflowError, match="alpha"):
        cc.sabr_implied_vol_hagan(100.0, 100.0, 1.0, 10**400, 0.5, 0.0, 0.3)
    # Integers that fit still convert, as before.
    assert cc.implied_volatility(10, 100, 110, 1, 1) == cc.implied_volatility(10.0, 100.0, 110.0,
                                                                                1.0, 1.0)

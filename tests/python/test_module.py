"""The Python surface of _cpp_core: import, registration, argument and result conversion."""
import inspect
import os
import pydoc
import re
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _cpp_core

FUNCTIONS = {
    "implied_volatility": "Jäckel IV",
    "heston_call_price": "Heston Pricing (Trapezoidal)",
    "sabr_implied_vol_hagan": "SABR Implied Volatility (Hagan 2002)",
    "rolling_ols": "Rolling OLS (3 Regressors)",
    "fast_adf": "Fast Augmented Dickey-Fuller Test",
    "fast_kpss": "Fast KPSS Test",
}


def run_python(code, env=None):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, timeout=120)


def test_module_docstring_and_registration_order():
    assert _cpp_core.__doc__ == "Optimization module with Jackel IV and Heston Calibration"
    registered = [name for name in vars(_cpp_core) if name in FUNCTIONS]
    assert registered[:6] == list(FUNCTIONS)
    for name, doc in FUNCTIONS.items():
        fn_doc = getattr(_cpp_core, name).__doc__
        assert fn_doc.startswith(name + "(") and fn_doc.rstrip("\n").endswith(doc)


def core_functions():
    return {name: fn for name, fn in vars(_cpp_core).items()
            if not name.startswith("_") and callable(fn)}


@pytest.mark.parametrize("name, signature", [
    # Positional only (the three fast scalar paths among them), keyword defaults, None defaults.
    ("implied_volatility", "(price, F, K, T, theta, /)"),
    ("heston_call_price", "(S, K, T, r, V0, kappa, theta, sigma, rho, /)"),
    ("implied_normal_volatility", "(price, F, K, T, theta, /)"),
    ("sabr_implied_vol_hagan", "(F, K, T, alpha, beta, rho, nu, shift=0.0)"),
    ("rolling_ols", "(y, x1, x2, window, min_obs, ridge_lambda=0.0)"),
    ("fast_adf", "(y, max_lag, regression='c', autolag='AIC')"),
    ("fast_kpss_panel", "(Y, regression='c', nlags='auto', axis=1)"),
    ("heston_calibrate",
     "(S, K, T, r, prices, x0=None, weights=None, bounds=None, max_iterations=200, *, q=0.0, "
     "flag='call', objective='price', fixed=None)"),
])
def test_signature_names_the_parameters(name, signature):
    assert str(inspect.signature(getattr(_cpp_core, name))) == signature


def test_every_function_has_the_signature_of_its_docstring():
    # Whatever the module registers: inspect and help() see the parameter names (never
    # pybind11's arg0, arg1 ...) and defaults of the signature line of its docstring, which
    # stays as pybind11 wrote it.
    for name, fn in core_functions().items():
        parameters = inspect.signature(fn).parameters
        first_line = fn.__doc__.splitlines()[0]
        assert first_line.startswith(f"{name}("), name
        for p in parameters.values():
            assert not re.fullmatch(r"arg\d+", p.name), f"{name}: unnamed parameter {p.name}"
            assert f"{p.name}: " in first_line, f"{name}: {p.name} not in {first_line}"
            if p.default is not inspect.Parameter.empty:
                assert f" = {p.default!r}" in first_line, f"{name}: default of {p.name}"
        assert ("/" in first_line) == any(
            p.kind is inspect.Parameter.POSITIONAL_ONLY for p in parameters.values()), name
        # pydoc (3.13 on) may wrap a long signature over several lines: compare without spaces.
        assert re.sub(r"\s", "", f"{name}{inspect.signature(fn)}") in re.sub(
            r"\s", "", pydoc.render_doc(fn, renderer=pydoc.plaintext))


def test_import_does_not_touch_numpy():
    out = run_python("import sys, _cpp_core; print('numpy' in sys.modules)")
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "False"


def test_reimport_keeps_the_first_registration():
    out = run_python("""
        import sys, _cpp_core
        first = _cpp_core.sabr_implied_vol_hagan
        del sys.modules['_cpp_core']
        import _cpp_core as again
        print(again.sabr_implied_vol_hagan is first)
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "True"


@pytest.mark.skipif(sys.version_info[:2] != (3, 12),
                    reason="modules declare their sub-interpreter support from Python 3.12 on, and "
                           "the private module that starts one here is 3.12's")
def test_refused_in_a_subinterpreter():
    out = run_python("""
        try:
            import _interpreters as interpreters  # 3.13 and later
        except ImportError:
            import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, 'import _cpp_core')
        except Exception as exc:
            print('refused:', exc)
    """)
    assert "does not support loading in subinterpreters" in out.stdout, out.stdout + out.stderr


# The module is built for one interpreter version and refuses the others, naming its own.
BUILT_FOR = "{}.{}".format(*sys.version_info[:2])


@pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler for the version shim")
@pytest.mark.parametrize("version, accepted", [
    ("3.{}.0 (main, Oct  7 2024)".format(sys.version_info[1] + 1), False),
    ("3.1", False),
    (BUILT_FOR + "0.1", False),
    (BUILT_FOR + ".9 (main)", True),
])
def test_version_check_message(tmp_path, version, accepted):
    # Interpose Py_GetVersion so the module's start-up check sees another interpreter version.
    shim_c = tmp_path / "shim.c"
    shim_c.write_text('#include <stdlib.h>\nconst char *Py_GetVersion(void) '
                      '{ return getenv("FAKE_PY_VERSION"); }\n')
    shim = tmp_path / "shim.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(shim_c)], check=True)
    # Added after whatever is preloaded already, not instead of it: a sanitizer runtime must
    # stay first in the list, and every preloaded object comes before libpython in symbol
    # lookup, so the shim's Py_GetVersion wins from any place in it.
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(shim)]))
    env = dict(os.environ, LD_PRELOAD=preload, FAKE_PY_VERSION=version)
    out = run_python("""
        try:
            import _cpp_core
            print('imported')
        except ImportError as exc:
            print(exc)
    """, env=env)
    if accepted:
        assert out.stdout.strip() == "imported"
    else:
        assert out.stdout.strip() == (
            f"Python version mismatch: module was compiled for Python {BUILT_FOR}, but the interpreter "
            f"version is incompatible: {version}.")


class Number:
    def __float__(self):
        return 0.4


class Index:
    def __index__(self):
        return 1


@pytest.mark.parametrize("nu", [0.4, np.float64(0.4), np.float32(0.4), Number()])
def test_double_parameters_accept_float_protocols(nu):
    expected = _cpp_core.sabr_implied_vol_hagan(100, 100, 1, 0.2, 0.5, -0.3, float(np.float64(nu)))
    assert _cpp_core.sabr_implied_vol_hagan(F=100, K=100, T=1, alpha=0.2, beta=0.5, rho=-0.3,
                                            nu=nu) == expected


def test_double_parameters_accept_ints_bools_and_index_objects():
    # T = True and T = Index() both mean 1.0.
    ref = _cpp_core.sabr_implied_vol_hagan(100, 90, 1.0, 0.2, 0.5, -0.3, 0.4)
    assert _cpp_core.sabr_implied_vol_hagan(100, 90, True, 0.2, 0.5, -0.3, 0.4) == ref
    assert _cpp_core.sabr_implied_vol_hagan(100, 90, Index(), 0.2, 0.5, -0.3, 0.4) == ref
    assert _cpp_core.sabr_implied_vol_hagan(np.int64(100), 90, 1, 0.2, 0.5, -0.3, 0.4) == ref


class Subfloat(float):
    pass


class Floaty:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


@pytest.mark.parametrize("name, args", [
    ("implied_volatility", (4.292010941409885, 100.0, 110.0, 1.0, 1.0)),
    ("implied_volatility", (14.292010941409885, 100.0, 110.0, 1.0, -1.0)),
    ("implied_normal_volatility", (0.004, 0.01, 0.02, 2.0, 1.0)),
    ("implied_normal_volatility", (-1.0, 0.01, 0.02, 4.0, 1.0)),  # a sentinel
    ("sabr_implied_vol_hagan", (100.0, 90.0, 1.0, 0.2, 0.5, -0.3, 0.4)),
])
def test_python_floats_and_other_numbers_give_the_same_result(name, args):
    # Plain floats (and float subclasses, numpy.float64 among them) take a direct path; ints,
    # other NumPy scalars and objects with __float__ go through the general conversion.
    fn = getattr(_cpp_core, name)
    for convert in (Subfloat, np.float64, np.float32, Floaty,
                    lambda a: int(a) if a == int(a) else a):
        converted = [convert(a) for a in args]
        expected = fn(*[float(c) for c in converted])
        assert type(expected) is float
        assert fn(*converted) == expected or np.isnan(expected), converted
    assert np.isnan(fn(*([float("nan")] + list(args[1:]))))


@pytest.mark.parametrize("bad", [None, "1.0", b"1", object(), [1.0], 1j])
def test_double_parameters_refuse_non_numbers(bad):
    with pytest.raises(TypeError) as info:
        _cpp_core.sabr_implied_vol_hagan(100, 100, bad, 0.2, 0.5, -0.3, 0.4)
    msg = str(info.value)
    assert msg.startswith("sabr_implied_vol_hagan(): incompatible function arguments.")
    assert "1. (F:" in msg and "Invoked with: " in msg


@pytest.mark.parametrize("call", [
    lambda: _cpp_core.implied_volatility(1.0, 100.0, 100.0, 1.0),
    lambda: _cpp_core.implied_volatility(1.0, 100.0, 100.0, 1.0, 1.0, 1.0),
    lambda: _cpp_core.implied_volatility(1.0, 100.0, 100.0, 1.0, theta=1.0),
    lambda: _cpp_core.heston_call_price(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.3),
    lambda: _cpp_core.heston_call_price(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7, 1.0),
    lambda: _cpp_core.heston_call_price(S=100, K=100, T=1, r=0.05, V0=0.04, kappa=2, theta=0.04,
                                        sigma=0.3, rho=-0.7),
    lambda: _cpp_core.sabr_implied_vol_hagan(100, 100, 1, 0.2, 0.5, -0.3),
    lambda: _cpp_core.sabr_implied_vol_hagan(100, 100, 1, 0.2, 0.5, -0.3, 0.4, nu2=1),
])
def test_argument_count_and_keyword_rules(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_results_are_python_floats():
    assert type(_cpp_core.sabr_implied_vol_hagan(100, 100, 1, 0.2, 0.5, -0.3, 0.4)) is float
    assert type(_cpp_core.heston_call_price(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7)) is float
    assert type(_cpp_core.implied_volatility(5.0, 100.0, 100.0, 1.0, 1.0)) is float

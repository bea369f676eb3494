#!/usr/bin/env bash
# Build the distributable wheel, repair it to a manylinux tag with auditwheel, install it into a
# clean virtual environment, and run the Python tests and the documentation build there, so that
# they exercise the installed package rather than the build tree.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
is_python312 "$VENV/bin/python" || setup_venv
PY="$VENV/bin/python"
"$PY" -m pip install -q --group "$REPO_ROOT/pyproject.toml:release" --group "$REPO_ROOT/pyproject.toml:docs"

OUT="${WHEEL_DIR:-$REPO_ROOT/dist}"
rm -rf "$OUT"
# The build dependencies are in the development venv; its CMake build folder is reused.
"$PY" -m pip wheel -q --no-deps --no-build-isolation -w "$OUT/raw" "$REPO_ROOT"
# auditwheel needs patchelf on PATH; it grafts nothing (the module links only system libraries)
# and tags the wheel with the oldest manylinux policy its symbol versions allow.
PATH="$VENV/bin:$PATH" "$VENV/bin/auditwheel" repair -w "$OUT" "$OUT"/raw/cpp_core-*.whl
WHEEL="$(ls "$OUT"/cpp_core-*-manylinux*.whl)"
echo "Wheel: $(basename "$WHEEL")"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$(find_python312)" -m venv "$WORK/venv"
TPY="$WORK/venv/bin/python"
# Dependency groups need pip >= 25.1.
"$TPY" -m pip install -q --upgrade "pip>=25.1" >/dev/null
# The wheel, the test oracles, the demo's and the documentation's packages (pyproject.toml's
# groups): no build tools, no source tree on the path.
"$TPY" -m pip install -q --only-binary=:all: "$WHEEL[pandas]" \
    --group "$REPO_ROOT/pyproject.toml:test" --group "$REPO_ROOT/pyproject.toml:demo" \
    --group "$REPO_ROOT/pyproject.toml:docs"
cd "$WORK"
"$TPY" - <<'PY'
import sys
import _cpp_core
import cpp_core
for module in (_cpp_core, cpp_core):
    assert module.__file__.startswith(sys.prefix), f"{module.__name__} from {module.__file__}"
print(f"cpp_core {cpp_core.__version__} imported from {cpp_core.__file__}")
PY
"$TPY" -m pytest -q -p no:cacheprovider --import-mode=importlib --rootdir "$REPO_ROOT" \
    "$REPO_ROOT/tests/python"
PY="$TPY" DOCS_OUT="${DOCS_OUT:-$REPO_ROOT/docs/_build/html}" bash "$REPO_ROOT/scripts/docs.sh"

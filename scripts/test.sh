#!/usr/bin/env bash
# Set everything up and run every test: the native GoogleTest suite through ctest, then pytest.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
apt_install libgtest-dev
setup_venv
BUILD="${NATIVE_BUILD_DIR:-$REPO_ROOT/build/native-tests}"
"$VENV/bin/cmake" -S "$REPO_ROOT" -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
    -DCMAKE_BUILD_TYPE=Release -DCPP_CORE_BUILD_TESTS=ON -DCPP_CORE_BUILD_MODULE=OFF >/dev/null
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"
(cd "$BUILD" && "$VENV/bin/ctest" --output-on-failure -j "$(nproc)")
cd "$REPO_ROOT"
"$PY" -m pytest -q tests/python "$@"

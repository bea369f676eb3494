#!/usr/bin/env bash
# Set everything up and run every test: the native GoogleTest suite through ctest (CMake preset
# `tests`), then pytest (settings in pyproject.toml). Extra arguments go to pytest.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
apt_install libgtest-dev
setup_venv
install_module
cd "$REPO_ROOT"
cmake --preset tests >/dev/null
cmake --build --preset tests -j "$(nproc)"
ctest --preset tests -j "$(nproc)"
"$PY" -m pytest -q "$@"

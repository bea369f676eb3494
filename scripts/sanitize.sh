#!/usr/bin/env bash
# The native GoogleTest suite, then the Python tests, under AddressSanitizer and
# UndefinedBehaviorSanitizer (-fno-sanitize-recover=all). Passes only when every test passes
# and neither sanitizer wrote a single report.
#
#   bash scripts/sanitize.sh                 # native suite + Python tests
#   bash scripts/sanitize.sh -k bad_input    # extra arguments go to pytest
#
# Environment: SANITIZE_BUILD_DIR (default build/sanitize), SANITIZE_CXX (default g++: its
# sanitizer runtimes are shared libraries, which is what lets CPython load the instrumented
# module), SANITIZE_PYTHON=0 to run the native suite only, VENV/PYTHON as for scripts/test.sh.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The build tools (cmake, ninja, pybind11) and the test packages come from the project venv;
# the project itself is not installed there: the instrumented module is used from the build dir.
setup_venv
apt_install libgtest-dev
CXX_SAN="${SANITIZE_CXX:-g++}"
BUILD="${SANITIZE_BUILD_DIR:-$REPO_ROOT/build/sanitize}"
REPORTS="$BUILD/sanitizer-reports"

with_module=ON
[ "${SANITIZE_PYTHON:-1}" = 0 ] && with_module=OFF
cd "$REPO_ROOT"
overrides=(-DCPP_CORE_BUILD_MODULE=$with_module)
[ -n "${SANITIZE_CXX:-}" ] && overrides+=(-DCMAKE_CXX_COMPILER="$SANITIZE_CXX")
cmake --preset sanitize -B "$BUILD" "${overrides[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# Every report goes to a file under $REPORTS as well as aborting its process, so a report
# cannot pass unnoticed, whatever the test runner makes of the exit status.
rm -rf "$REPORTS" && mkdir -p "$REPORTS"
common_asan="halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"

status=0
ASAN_OPTIONS="$common_asan:detect_leaks=1:log_path=$REPORTS/asan" \
    ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" || status=1

if [ "$with_module" = ON ]; then
    # CPython is not instrumented: the runtime must be loaded first (LD_PRELOAD), with the
    # C++ runtime beside it so that ASan's __cxa_throw interceptor finds the real one (the
    # interpreter itself does not link libstdc++); the interpreter's own allocations at exit
    # are not leaks of ours (detect_leaks=0); PYTHONMALLOC=malloc routes object memory
    # through the instrumented allocator.
    preload="$("$CXX_SAN" -print-file-name=libasan.so) $("$CXX_SAN" -print-file-name=libstdc++.so)"
    # The instrumented module must be the one imported, not a copy installed in the venv.
    loaded="$(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$BUILD" "$PY" -c \
        'import os, _cpp_core; print(os.path.dirname(os.path.realpath(_cpp_core.__file__)))')"
    if [ "$loaded" != "$(cd "$BUILD" && pwd -P)" ]; then
        echo "sanitize: _cpp_core came from $loaded, not from $BUILD" >&2
        exit 1
    fi
    # The tests that run mypy check types, not native code, and took half of this run (two
    # minutes) under the preloaded sanitizer runtime: left out here (a -k of the caller's
    # replaces this one); scripts/test.sh runs them.
    (cd "$REPO_ROOT" && LD_PRELOAD="$preload" PYTHONMALLOC=malloc PYTHONPATH="$BUILD" \
        ASAN_OPTIONS="$common_asan:detect_leaks=0:log_path=$REPORTS/asan" \
        CPP_CORE_UNDER_SANITIZER=1 "$PY" -m pytest -q -p no:cacheprovider -k "not mypy" "$@") || status=1
fi

if [ -n "$(ls -A "$REPORTS")" ]; then
    echo "sanitizer reports:" >&2
    for f in "$REPORTS"/*; do echo "== $f" >&2; cat "$f" >&2; done
    status=1
fi
[ "$status" = 0 ] && echo "sanitize: no sanitizer reports"
exit "$status"

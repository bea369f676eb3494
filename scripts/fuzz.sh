#!/usr/bin/env bash
# Coverage-guided fuzzing of the native entry points with libFuzzer (clang), under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each target decodes random bytes into
# arguments (NaN, infinities, subnormals, 32-bit extremes, odd strings, strided series) and
# aborts on undefined behaviour, a memory error or a broken invariant (fuzz/*.cpp say which).
#
#   bash scripts/fuzz.sh                  # 20 s per target (the CI setting)
#   bash scripts/fuzz.sh 1800             # half an hour per target
#   FUZZ_TARGETS="fuzz_black fuzz_kpss" bash scripts/fuzz.sh 3600
#   FUZZ_JOBS=2 bash scripts/fuzz.sh 600  # two targets at a time
#
# The corpus of each target grows in $FUZZ_BUILD_DIR/corpus/<target> and is reused by the next
# run in the same build dir (fuzz/corpus/<target>, when present, is read as seeds). A failing
# input is saved under $FUZZ_BUILD_DIR/artifacts/ and the command to replay it is printed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_PER_TARGET="${1:-20}"
BUILD="${FUZZ_BUILD_DIR:-$REPO_ROOT/build/fuzz}"
CXX_FUZZ="${FUZZ_CXX:-clang++}"
JOBS="${FUZZ_JOBS:-1}"

setup_venv
command -v "$CXX_FUZZ" >/dev/null 2>&1 || apt_install clang
apt_install libclang-rt-14-dev

cd "$REPO_ROOT"
overrides=()
[ -n "${FUZZ_CXX:-}" ] && overrides+=(-DCMAKE_CXX_COMPILER="$FUZZ_CXX")
cmake --preset fuzz -B "$BUILD" "${overrides[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# Every fuzz/fuzz_<name>.cpp is a target (fuzz/CMakeLists.txt builds them all).
all_targets=""
for source in "$REPO_ROOT"/fuzz/fuzz_*.cpp; do all_targets+=" $(basename "$source" .cpp)"; done
TARGETS="${FUZZ_TARGETS:-$all_targets}"
mkdir -p "$BUILD/artifacts" "$BUILD/logs"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
    local t="$1" seeds=()
    mkdir -p "$BUILD/corpus/$t"
    [ -d "$REPO_ROOT/fuzz/corpus/$t" ] && seeds+=("$REPO_ROOT/fuzz/corpus/$t")
    # -timeout flags a single input that runs for more than 10 s (a hang), -rss_limit_mb
    # a runaway allocation.
    "$BUILD/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" \
        "$BUILD/corpus/$t" "${seeds[@]}" >"$BUILD/logs/$t.log" 2>&1 || true
}
export -f run_target
export BUILD REPO_ROOT SECONDS_PER_TARGET
printf '%s\n' $TARGETS | xargs -P "$JOBS" -I{} bash -c 'run_target {}'

status=0
for t in $TARGETS; do
    log="$BUILD/logs/$t.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    corpus=$(find "$BUILD/corpus/$t" -type f | wc -l)
    if grep -qE "ERROR: libFuzzer|Sanitizer|runtime error:|invariant violated" "$log" ||
        ! grep -q "^Done [0-9]* runs" "$log"; then
        status=1
        echo "FAIL $t after ${runs:-?} runs:" >&2
        grep -E "invariant violated|^  [^ ]|ERROR:|runtime error:|SUMMARY" "$log" | head -20 >&2
        artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
        [ -n "$artifact" ] && echo "  replay: $BUILD/fuzz/$t $artifact" >&2
    else
        printf 'ok   %-18s %10s runs, corpus %s inputs\n' "$t" "${runs:-?}" "$corpus"
    fi
done
exit "$status"

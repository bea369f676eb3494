#!/usr/bin/env bash
# Reliability gate: the sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) with the
# native GoogleTest suite and the Python tests, then a bounded libFuzzer session over every
# native entry point. Installs what it needs (clang, libclang-rt-14-dev, libgtest-dev) through
# apt-get when missing. Meant for CI: a few minutes on two cores.
#
#   bash scripts/reliability.sh                        # 10 s of fuzzing per target
#   RELIABILITY_FUZZ_SECONDS=120 bash scripts/reliability.sh
#   bash scripts/fuzz.sh 3600                          # a long fuzzing session on its own
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

apt_install clang libclang-rt-14-dev libgtest-dev

status=0
start=$SECONDS
echo "== sanitizers: native suite and Python tests under ASan + UBSan"
bash "$REPO_ROOT/scripts/sanitize.sh" || status=1
echo "== fuzzing: ${RELIABILITY_FUZZ_SECONDS:-10} s per target"
FUZZ_JOBS="${FUZZ_JOBS:-2}" bash "$REPO_ROOT/scripts/fuzz.sh" "${RELIABILITY_FUZZ_SECONDS:-10}" || status=1
echo "== reliability: $([ "$status" = 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
exit "$status"

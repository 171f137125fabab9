#!/usr/bin/env bash
# Installs what is missing, checks that every include points down the layers, builds the project
# three ways and runs the tests:
#   normal build (with clang-tidy on the client library): every test;
#   AddressSanitizer + UndefinedBehaviorSanitizer build: every test;
#   ThreadSanitizer build: the tests labelled "concurrency", and only what they need built.
# Every build's tests run even when an earlier build's fail; the end says what failed where, and
# the status is non-zero when anything did.
#
# The tests run in parallel, VLNET_TEST_JOBS at a time (default: twice the processors, since
# most of them wait on sockets, timers and child processes rather than compute); they are safe
# to run at any number at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's line says when it began: minutes and seconds since the start.
step() { printf '== %s (%d:%02d)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

bash scripts/install-deps.sh

step layers
python3 scripts/check_layers.py

jobs=$(nproc)
test_jobs=${VLNET_TEST_JOBS:-$((2 * jobs))}
failed=()
# The three builds are the CMake presets of the same names (CMakePresets.json).
for preset in normal asan tsan; do
    step build "$preset"
    cmake --preset "$preset" >/dev/null
    if ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("$preset: the build failed (above)")
        continue
    fi
    step test "$preset"
    status=0
    ctest --preset "$preset" -j "$test_jobs" || status=$?
    if [ "$status" -ne 0 ]; then
        # ctest keeps the numbers and names of the tests that failed in its last run.
        list=build/$preset/Testing/Temporary/LastTestsFailed.log
        if [ -s "$list" ]; then
            while IFS=: read -r _ name; do
                failed+=("$preset: $name")
            done <"$list"
        else
            failed+=("$preset: ctest ended with status $status (above)")
        fi
    fi
done
# The fuzz targets, 30 s each ($VLNET_FUZZ_SECONDS; 0 leaves them to the caller, as CI does).
fuzz_seconds=${VLNET_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ] && ! bash scripts/fuzz.sh "$fuzz_seconds"; then
    failed+=("fuzz: a target failed (above)")
fi

step summary
if [ ${#failed[@]} -gt 0 ]; then
    printf '  %s\n' "${failed[@]}"
    echo "test: ${#failed[@]} failed" >&2
    exit 1
fi
echo "  every build's tests passed"

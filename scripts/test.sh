#!/usr/bin/env bash
# Installs what is missing, checks that every include points down the layers, builds the project
# three ways and runs the tests:
#   normal build (with clang-tidy on the client library): every test;
#   AddressSanitizer + UndefinedBehaviorSanitizer build: every test;
#   ThreadSanitizer build: the tests labelled "concurrency", and only what they need built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== layers"
python3 scripts/check_layers.py

jobs=$(nproc)
# The three builds are the CMake presets of the same names (CMakePresets.json).
for preset in normal asan tsan; do
    echo "== build $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== test $preset"
    ctest --preset "$preset" -j "$jobs"
done
# The fuzz targets, 30 s each ($VLNET_FUZZ_SECONDS; 0 leaves them to the caller, as CI does).
fuzz_seconds=${VLNET_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
    bash scripts/fuzz.sh "$fuzz_seconds"
fi

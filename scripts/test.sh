#!/usr/bin/env bash
# Installs what is missing, checks that every include points down the layers, builds the project
# three ways and runs the tests:
#   normal build (with clang-tidy on the client library): every test;
#   AddressSanitizer + UndefinedBehaviorSanitizer build: every test;
#   ThreadSanitizer build: the tests labelled "concurrency".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== layers"
python3 scripts/check_layers.py

jobs=$(nproc)
build() {
    local name=$1
    shift
    echo "== build $name"
    cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
    cmake --build "build/$name" -j "$jobs"
}
run() {
    local name=$1
    shift
    echo "== test $name"
    ctest --test-dir "build/$name" --output-on-failure -j "$jobs" --timeout 600 "$@"
}

build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLNET_CLANG_TIDY=ON
run normal
build asan -DCMAKE_BUILD_TYPE=Debug -DVLNET_SANITIZE=ON -DVLNET_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp run asan
build tsan -DCMAKE_BUILD_TYPE=Debug -DVLNET_TSAN=ON -DVLNET_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 run tsan -L concurrency
bash scripts/fuzz.sh 30

#!/usr/bin/env bash
# The main job with the bundled defaults: installs what is missing, builds the project and runs
# the benchmarks, which drive the conduit and the recording machinery at full speed and print
# their throughput against plain copies and writes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLNET_CLANG_TIDY=ON >/dev/null
cmake --build build/normal -j "$(nproc)"
echo "== library: $(ls build/normal/netclient/libVLNetClientPlugins.so)"
build/normal/bench/vlnet_bench --benchmark_color=false "$@"

#!/usr/bin/env bash
# Snapshot encoding against libjpeg-turbo on a 1080p picture, and the RGB presentation path's
# cost per 1080p picture into a 1280 x 720 window against the bare conversion. Expects a normal
# build in build/normal; runs its own Xvfb when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."
build/normal/bench/jpeg_bench --benchmark_color=false
if [ -n "${DISPLAY:-}" ]; then
    build/normal/bench/presenter_bench
else
    xvfb-run -a -s "-screen 0 1920x1080x24" build/normal/bench/presenter_bench
fi

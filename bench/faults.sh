#!/usr/bin/env bash
# The long variants of the faults suite (tests/faults_test.cpp), with their figures:
#   - each network case (loss, bursts, reordering, duplication, jitter through the fault proxy)
#     for $FAULT_SECONDS (default 30) instead of 6;
#   - the server killed and restarted $FAULT_CYCLES times (default 50) per transport, with the
#     growth of threads, descriptors and resident memory from the first cycle to the last;
#   - the misbehaving servers, the killed client, the full disk and the 400 UDP reconnections
#     (resident memory after the warm-up) as in the suite;
# then the same lossy network for `vlnet live` and for ffmpeg's RTSP client, side by side: each
# through vlnet-faultproxy with the same seed, pictures shown (ours) and frames decoded (ffmpeg)
# per frame the simulator sent.
# Expects a normal build in build/normal (scripts/run.sh or scripts/test.sh make it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/normal
export VLNET_AUDIO_DEVICE=${VLNET_AUDIO_DEVICE:-null}
seconds=${FAULT_SECONDS:-30}
cycles=${FAULT_CYCLES:-50}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

echo "== the faults suite's long variants: $seconds s per network case, $cycles restarts"
# (libavcodec's complaints about pictures cut by the faults go to stderr: left out.)
VLNET_FAULT_SECONDS=$seconds "$build/tests/faults_test" --gtest_filter='Udp/NetworkFaults.*' 2>/dev/null |
    grep -E '^\[figure\]|FAILED|PASSED'
VLNET_FAULT_CYCLES=$cycles "$build/tests/faults_test" --gtest_filter='Transports/ServerKilled.*' 2>/dev/null |
    grep -E '^\[figure\]|FAILED|PASSED'
"$build/tests/faults_test" --gtest_filter='Faults.*:-Faults.ThousandStartsAndStops*' 2>/dev/null |
    grep -E '^\[figure\]|FAILED|PASSED'

echo "== the same lossy network for vlnet and ffmpeg: 640x360 at 25 fps, $seconds s each"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 10 -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -g 25 -b:v 1M -bsf:v h264_metadata=aud=insert -f h264 \
    "$work/v.264"
wait_for() { # file, pattern
    for _ in $(seq 100); do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "no \"$2\" in $1" >&2
    cat "$1" >&2
    exit 1
}
"$build/tools/devsim/vlnet-devsim" --h264 "$work/v.264" --size 640x360 >"$work/sim.log" 2>&1 &
pids+=($!)
wait_for "$work/sim.log" 'listening on 127\.0\.0\.1:[0-9]+'
device=$(grep -oE '127\.0\.0\.1:[0-9]+' "$work/sim.log" | head -n 1)
expected=$((seconds * 25))
printf '| loss | vlnet pictures shown | ffmpeg frames decoded | frames sent |\n|---|---|---|---|\n'
for loss in 0 0.01 0.05; do
    counts=()
    for client in vlnet ffmpeg; do
        "$build/tools/faultproxy/vlnet-faultproxy" --upstream "$device" --loss "$loss" \
            --seed 7 >"$work/proxy.log" 2>&1 &
        proxy=$!
        pids+=($proxy)
        wait_for "$work/proxy.log" 'listening on'
        address=$(grep -oE '127\.0\.0\.1:[0-9]+' "$work/proxy.log")
        if [ "$client" = vlnet ]; then
            out=$("$build/tools/vlnet" live "$address" --headless --seconds "$seconds" 2>&1 || true)
            counts+=("$(sed -n 's/^stopped: \([0-9]*\) pictures shown.*/\1/p' <<<"$out")")
        else
            out=$(timeout $((seconds + 10)) ffmpeg -nostdin -hide_banner -rtsp_transport udp \
                -i "rtsp://$address/1" -t "$seconds" -f null - 2>&1 || true)
            counts+=("$(grep -oE 'frame= *[0-9]+' <<<"$out" | tail -n 1 | grep -oE '[0-9]+' || echo 0)")
        fi
        kill "$proxy" 2>/dev/null || true
        wait "$proxy" 2>/dev/null || true
    done
    printf '| %s %% | %s | %s | %s |\n' "$(awk -v l="$loss" 'BEGIN { print l * 100 }')" \
        "${counts[0]:-0}" "${counts[1]:-0}" "$expected"
done

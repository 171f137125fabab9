#!/usr/bin/env bash
# vl_h264_dec's decoding speed against ffmpeg's on the same 1080p stream: our five exports
# (h264dec_bench, 64 KiB reads) and `ffmpeg -threads 1 -f null`, both one decoding thread, CPU
# seconds (user + system) in alternating rounds ($ROUNDS, default 5, odd), medians. Prints
# ffmpeg's time / ours: 1.0 is as fast as ffmpeg; target at least 0.95.
# Expects a normal build in build/normal (scripts/run.sh or scripts/test.sh make it).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/normal/bench/h264dec_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rounds=${ROUNDS:-5}
source bench/common.sh # median

echo "== stream: 1080p25 High profile, 20 s at 6 Mbit/s, B-frames"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t 20 -pix_fmt yuv420p \
    -c:v libx264 -preset fast -profile:v high -bf 2 -g 50 -b:v 6M -f h264 "$work/s.264"

cpu_of() { # command...: user + system CPU seconds of the command
    local TIMEFORMAT='%3U %3S'
    { time "$@" >"$work/out" 2>&1; } 2>"$work/time"
    awk '{print $1 + $2}' "$work/time"
}

: >"$work/ours"
: >"$work/ffmpeg"
for round in $(seq "$rounds"); do
    cpu_of "$bench" "$work/s.264" >>"$work/ours"
    ours_pictures=$(awk '{print $2}' "$work/out")
    cpu_of ffmpeg -nostdin -hide_banner -threads 1 -i "$work/s.264" -f null - >>"$work/ffmpeg"
    echo "round $round: vl_h264_dec $(tail -n 1 "$work/ours") s ($ours_pictures pictures)," \
        "ffmpeg $(tail -n 1 "$work/ffmpeg") s"
done
ours=$(median <"$work/ours")
theirs=$(median <"$work/ffmpeg")
echo "median CPU: vl_h264_dec $ours s, ffmpeg -threads 1 $theirs s"
echo "speed ratio (ffmpeg time / vl_h264_dec time): $(awk -v a="$theirs" -v b="$ours" 'BEGIN {printf "%.3f", a / b}') (target >= 0.95)"

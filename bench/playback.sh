#!/usr/bin/env bash
# H.264 1080p decoding through the library against ffmpeg's own single-threaded decode of the
# same file, and open and seek times on a one-hour record file. Expects a normal build in
# build/normal (scripts/run.sh or scripts/test.sh make it).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/normal/bench/playback_bench
export VLNET_AUDIO_DEVICE=${VLNET_AUDIO_DEVICE:-null} # no sound card needed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -pix_fmt yuv420p -c:v libx264 \
    -profile:v high -bf 0 -g 50 -bsf:v h264_metadata=aud=insert -f h264 "$work/1080p.264"

start=$(date +%s%N)
ffmpeg -loglevel error -threads 1 -i "$work/1080p.264" -f null -
peer_ms=$((($(date +%s%N) - start) / 1000000))
echo "ffmpeg -threads 1: $peer_ms ms for 250 frames"

for decoder in libavcodec openh264; do
    if [ "$decoder" = openh264 ]; then
        line=$(VLNET_AVCODEC_LIBRARY= "$bench" decode "$work/1080p.264")
    else
        line=$("$bench" decode "$work/1080p.264")
    fi
    echo "$line"
    ms=$(echo "$line" | awk '{print $6}')
    echo "ratio $decoder / ffmpeg = $(awk -v a="$ms" -v b="$peer_ms" 'BEGIN { printf "%.2f", a / b }')"
done

ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 6 -pix_fmt yuv420p -c:v libx264 \
    -profile:v baseline -g 50 -keyint_min 50 -sc_threshold 0 -bsf:v h264_metadata=aud=insert \
    -f h264 "$work/small.264"
"$bench" hour "$work/hour.rec" "$work/small.264"
echo "one-hour record file: $(du -h "$work/hour.rec" | cut -f1)"
"$bench" open-seek "$work/hour.rec"
echo "targets: open under 50 ms, seek under one GOP (2000 ms)"

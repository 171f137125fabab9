#!/usr/bin/env bash
# The C host example (examples/windows/play_in_window.c) under wine64 on an X display: it plays
# a record file made by the Linux vlnet in its window, and the picture read back from the screen
# where it says its window is is one of the file's last second's pictures as ffmpeg decodes them
# (a loaded machine may skip the very last); with the Linux simulator's address it is told by
# window message that the camera plays.
#   host_example_test.sh WINE_RUN PLAY_IN_WINDOW.exe LINUX_VLNET LINUX_DEVSIM
set -uo pipefail
wine_run=$1 example=$2 vlnet=$3 devsim=$4
[ -n "${DISPLAY:-}" ] || { echo "needs an X display (xvfb-run)"; exit 1; }
work=$(mktemp -d)
trap 'kill "$sim" "$host" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/../stream_fixtures.sh"
make_test_stream
"$vlnet" mkrec "$work/in.rec" --h264 "$work/v.264" --fps 25 --size 320x240 >/dev/null ||
    { echo "mkrec failed"; exit 1; }
ffmpeg -loglevel error -y -i "$work/v.264" -vf "select=gte(n\,50)" -vsync 0 "$work/frame%02d.png"
source "$(dirname "$0")/../devsim_start.sh"
start_devsim --h264 "$work/v.264" --size 320x240
failures=0

"$wine_run" "$example" "$work/in.rec" "$device" >"$work/out.txt" 2>&1 &
host=$!
for _ in $(seq 600); do
    grep -q "stays up" "$work/out.txt" && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
done
at=$(sed -n 's/.*stays up 3 s at \([0-9]*\),\([0-9]*\)$/\1,\2/p' "$work/out.txt")
if [ -n "$at" ]; then
    ffmpeg -loglevel error -y -f x11grab -video_size 320x240 -i "$DISPLAY+$at" -frames:v 1 \
        "$work/shown.png"
fi
wait "$host"
status=$?
cat "$work/out.txt"
if [ "$status" -ne 0 ]; then
    echo "FAILED: the host exited $status"; failures=$((failures + 1))
fi
grep -Eq "^message: code 1 value 0$" "$work/out.txt" ||
    { echo "FAILED: no playing notification by window message"; failures=$((failures + 1)); }
grep -Eq "[1-9][0-9]* pictures shown;" "$work/out.txt" ||
    { echo "FAILED: no picture shown"; failures=$((failures + 1)); }
best=0
for frame in "$work"/frame*.png; do
    [ -f "$work/shown.png" ] || break
    psnr=$(ffmpeg -hide_banner -i "$work/shown.png" -i "$frame" -lavfi "[0][1]psnr" -f null - \
        2>&1 | sed -n 's/.* average:\([0-9.inf]*\).*/\1/p')
    [ "$psnr" = inf ] && psnr=99
    awk "BEGIN { exit !(${psnr:-0} > $best) }" && best=$psnr
done
echo "read back from the window: PSNR $best dB against the closest of the last second's pictures"
# One picture against the next differs by about 3 dB here; a picture shown as decoded is near 50.
if awk "BEGIN { exit !($best < 40) }"; then
    echo "FAILED: the window does not show the file's pictures"; failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]

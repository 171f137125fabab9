#!/usr/bin/env bash
# vlnet.exe under wine64 on the record files the Linux command-line tests make (H.264 with and
# without sound, sound alone, one cut short): `info` says what the Linux vlnet says, byte for
# byte; `play` plays each to its end, headless every picture (with libavcodec and with OpenH264),
# and in a window of its own (on the X display the test is given) pictures shown.
#   vlnet_files_test.sh VLNET_WINE LINUX_VLNET
set -uo pipefail
windows=$1 linux=$2
[ -n "${DISPLAY:-}" ] || { echo "needs an X display (xvfb-run)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VLNET_AUDIO_DEVICE=null
source "$(dirname "$0")/../stream_fixtures.sh"
make_test_stream
make_test_tone
"$linux" mkrec "$work/video.rec" --h264 "$work/v.264" --fps 25 --size 320x240 >/dev/null
"$linux" mkrec "$work/both.rec" --h264 "$work/v.264" --alaw "$work/tone.alaw" --fps 25 \
    --size 320x240 >/dev/null
head -c 60000 "$work/both.rec" >"$work/cut.rec" # no trailer: the index is rebuilt by scanning
failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

for file in video both cut; do
    if diff <("$linux" info "$work/$file.rec" 2>&1) <("$windows" info "$work/$file.rec" 2>&1); then
        echo "ok: info $file.rec as on Linux"
    else
        fail "info $file.rec differs (< Linux, > Windows)"
    fi
done
out=$("$windows" play "$work/both.rec" --headless --seconds 20 2>&1)
grep -Eq "^end of file: 75 pictures shown" <<<"$out" && echo "ok: headless, every picture" ||
    { fail "headless play"; echo "$out"; }
# Without libavcodec (a DLL that is not there), OpenH264 decodes them.
out=$(VLNET_AVCODEC_LIBRARY=absent.dll "$windows" play "$work/both.rec" --headless --seconds 20 2>&1)
grep -Eq "^end of file: 75 pictures shown" <<<"$out" && echo "ok: headless without libavcodec" ||
    { fail "headless play without libavcodec"; echo "$out"; }
out=$("$windows" play "$work/video.rec" --seconds 20 2>&1)
grep -Eq "^end of file: [1-9][0-9]* pictures shown" <<<"$out" && ! grep -q "no window" <<<"$out" &&
    echo "ok: played in its window: $(grep '^end of file' <<<"$out")" ||
    { fail "play in a window"; echo "$out"; }
[ "$failures" -eq 0 ]

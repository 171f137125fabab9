#!/usr/bin/env bash
# vlnet.exe's web verbs under wine64. `export` writes an MP4 that ffprobe reads with every
# picture and AAC sound; a file it cannot read gives a message, a non-zero exit and no output.
# `serve`, with a camera of the Linux simulator and a record disk: a configuration with a
# password that others can read is refused; the page, the cameras (without their password), the
# search, the export (nothing of it left on disk once sent) and the snapshot are served, and
# WebSocket viewers (the Linux bench's) get the camera's frames; Ctrl-C (SIGTERM, passed on by
# wine_run.py) stops it with its scratch folder removed.
#   vlnet_serve_test.sh VLNET_WINE LINUX_BUILD
set -uo pipefail
windows=$1 linux=$2/tools/vlnet devsim=$2/tools/devsim/vlnet-devsim viewers=$2/bench/serve_viewers
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; kill "$sim" 2>/dev/null; wait 2>/dev/null
      rm -rf "$work"' EXIT
export VLNET_AUDIO_DEVICE=null
source "$(dirname "$0")/../stream_fixtures.sh"
make_test_stream
make_test_tone
failures=0
check() { # description, status (0 passes), details shown on failure
    if [ "$2" -eq 0 ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1"; [ -n "${3:-}" ] && echo "$3" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}
probe() { # what, file: ffprobe's count of video frames, or the audio codec's name
    if [ "$1" = frames ]; then
        ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
            -of csv=p=0 "$2" 2>&1
    else
        ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$2" 2>&1
    fi
}

folder=$work/disk/VL_Record/Normal/$(date +%Y-%m-%d)
mkdir -p "$folder"
recording="$folder/cam1(127.0.0.1_554)_1_earlier.h264"
"$linux" mkrec "$recording" --h264 "$work/v.264" --alaw "$work/tone.alaw" --size 320x240 \
    >/dev/null

out=$("$windows" export "$recording" "$work/cli.mp4" 2>&1)
check "export exits 0" $? "$out"
frames=$(probe frames "$work/cli.mp4")
check "ffprobe reads every picture of the export" "$([ "$frames" = 75 ]; echo $?)" "$frames"
audio=$(probe audio "$work/cli.mp4")
check "the export's sound is AAC" "$([ "$audio" = aac ]; echo $?)" "$audio"
head -c 3000 /dev/urandom >"$work/noise.h264"
out=$("$windows" export "$work/noise.h264" "$work/noise.mp4" 2>&1)
status=$?
check "a file that is no recording: a message and exit 1" \
    "$([ $status -eq 1 ] && grep -q "not a record file" <<<"$out"; echo $?)" "$out (exit $status)"
check "and no output left behind" "$([ ! -e "$work/noise.mp4" ] && [ ! -e "$work/noise.mp4.part" ]; echo $?)" \
    "$(ls "$work")"

source "$(dirname "$0")/../devsim_start.sh"
VLNET_DEVSIM_PASSWORD=s3cret start_devsim --h264 "$work/v.264" --alaw "$work/tone.alaw" \
    --size 320x240 --user admin
config=$work/serve.conf
printf 'disk = %s\n[camera cam1]\naddress = %s\nuser = admin\npassword = s3cret\n' \
    "$work/disk" "$device" >"$config"
chmod 644 "$config"
out=$("$windows" serve --listen 127.0.0.1:0 --config "$config" 2>&1)
status=$?
check "a configuration with a password that others can read is refused" \
    "$([ $status -ne 0 ] && grep -q "can be read by others" <<<"$out"; echo $?)" "$out (exit $status)"
chmod 600 "$config"

prefix=$(/usr/lib/wine/wine64 cmd.exe /c echo %TEMP% 2>/dev/null | tr -d '\r')
temp=$(/usr/lib/wine/winepath -u "$prefix" 2>/dev/null)
scratch() { find "$temp" -maxdepth 1 -name 'vlnet-serve-*' 2>/dev/null | sort; }
before=$(scratch)
"$windows" serve --listen 127.0.0.1:0 --config "$config" >"$work/serve.log" 2>&1 &
server=$!
base=
for _ in $(seq 300); do
    base=$(sed -n 's|^vlnet serve: \(http://127.0.0.1:[0-9]*\)/ .*|\1|p' "$work/serve.log")
    [ -n "$base" ] && break
    sleep 0.1
done
[ -n "$base" ] || { echo "FAILED: vlnet.exe serve did not start"; cat "$work/serve.log"; exit 1; }
echo "ok: serving at $base"
page=$(curl -sf "$base/")
check "the page" "$(grep -q "<canvas\|<html" <<<"$page"; echo $?)" "${page:0:200}"
cameras=$(curl -sf "$base/api/cameras")
check "the cameras, without their password" \
    "$(grep -q '"cam1"' <<<"$cameras" && ! grep -q s3cret <<<"$cameras"; echo $?)" "$cameras"
found=$(curl -sf "$base/api/recordings")
id=$(sed -n 's/.*"id":"\([^"]*\)".*/\1/p' <<<"$found")
check "the search finds the recording" "$([ -n "$id" ]; echo $?)" "$found"
curl -sf -o "$work/served.mp4" "$base/api/recordings/$id/export.mp4"
frames=$(probe frames "$work/served.mp4")
check "the served export holds every picture" "$([ "$frames" = 75 ]; echo $?)" "$frames"
left=$(find "$temp" -path '*vlnet-serve-*' -name 'export-*' 2>/dev/null)
check "nothing of the export is left on disk once sent" "$([ -z "$left" ]; echo $?)" "$left"
curl -sf -o "$work/snapshot.jpg" "$base/api/cameras/cam1/snapshot"
check "the snapshot is a JPEG" "$(od -An -tx1 -N3 "$work/snapshot.jpg" | grep -q 'ff d8 ff'; echo $?)" \
    "$(od -An -tx1 -N3 "$work/snapshot.jpg" 2>&1)"
got=$("$viewers" --port "${base##*:}" --camera cam1 --viewers 2 --seconds 3 2>&1)
least=$(sed -n 's/.*frames_least \([0-9]*\).*/\1/p' <<<"$got")
check "WebSocket viewers get the camera's frames" "$([ "${least:-0}" -ge 25 ]; echo $?)" "$got"
kill "$server"
wait "$server"
status=$?
server=
check "Ctrl-C stops the server, exit 0" "$status" "$(cat "$work/serve.log")"
check "and its scratch folder is gone" "$([ "$(scratch)" = "$before" ]; echo $?)" "$(scratch)"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# The live-stream figures, each against its peer measured in the same run on the same simulator
# stream (vlnet-devsim, RTP over UDP on loopback):
#   - CPU per minute of an 8 Mbit/s 1080p stream received and recorded with the view off, against
#     `ffmpeg -c copy -f null` and GStreamer's `rtspsrc ! rtph264depay ! fakesink` (start-up
#     excluded on every side; medians of three alternating rounds); target: at most half the
#     better peer's;
#   - VLNET_ClientStart to the first picture shown, against ffmpeg's time to its first decoded
#     frame; target: sooner;
#   - the last packet of a frame sent to its picture shown (restoreFrame 0); target: under one
#     frame interval plus the decode time of a frame;
#   - how many 2 Mbit/s streams record at once with the view off before a packet is lost;
#     target: at least 64.
# Expects a normal build in build/normal (scripts/run.sh or scripts/test.sh make it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/normal
bench=$build/bench/live_bench
devsim=$build/tools/devsim/vlnet-devsim
export VLNET_AUDIO_DEVICE=${VLNET_AUDIO_DEVICE:-null}
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT

source bench/common.sh
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== streams: 1080p at 8 Mbit/s, 720p at 2 Mbit/s (constant rate, key frame every 2 s)"
cbr 1920x1080 8M 20 "$work/s8.264"
cbr 1280x720 2M 12 "$work/s2.264"

echo "== ingest: 8 Mbit/s received and recorded, view off; 20 s measured after start-up, 3 rounds"
# The sides take turns, so a slow spell of this shared machine falls on all of them alike; each
# figure is the median of its rounds.
start_sim --h264 "$work/s8.264" --size 1920x1080 --fps 25
ours_runs=() ff_runs=() gst_runs=()
for round in 1 2 3; do
    ours=$("$bench" ingest "$address" 20 "$work/ingest.rec")
    ff=$("$bench" peer 3 20 ffmpeg -loglevel error -rtsp_transport udp -i "rtsp://$address/1" -c copy -f null -)
    gst=$("$bench" peer 3 20 gst-launch-1.0 -q rtspsrc "location=rtsp://$address/1" protocols=udp ! rtph264depay ! fakesink)
    echo "round $round: vlnet $(field "$ours" cpu_s_per_minute) (kbps $(field "$ours" kbps)), ffmpeg $(field "$ff" cpu_s_per_minute), gstreamer $(field "$gst" cpu_s_per_minute) s a minute"
    ours_runs+=("$(field "$ours" cpu_s_per_minute)")
    ff_runs+=("$(field "$ff" cpu_s_per_minute)")
    gst_runs+=("$(field "$gst" cpu_s_per_minute)")
done
stop_sim
ours_cpu=$(printf '%s\n' "${ours_runs[@]}" | median)
ff_cpu=$(printf '%s\n' "${ff_runs[@]}" | median)
gst_cpu=$(printf '%s\n' "${gst_runs[@]}" | median)
echo "medians, CPU s a minute: vlnet $ours_cpu, ffmpeg $ff_cpu, gstreamer $gst_cpu"
best=$(awk -v a="$ff_cpu" -v b="$gst_cpu" 'BEGIN { print (a < b ? a : b) }')
echo "ratio vlnet / better peer = $(ratio "$ours_cpu" "$best") (target at most 0.50)"

echo "== first picture: 720p, 5 runs each"
start_sim --h264 "$work/s2.264" --size 1280x720 --fps 25
ours=$("$bench" first-picture "$address" 5)
echo "vlnet:  $ours"
times=()
for _ in 1 2 3 4 5; do
    begin=$(date +%s%N)
    ffmpeg -loglevel error -rtsp_transport udp -i "rtsp://$address/1" -frames:v 1 -f null -
    times+=($((($(date +%s%N) - begin) / 1000000)))
done
ff_ms=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
echo "ffmpeg: first decoded frame median_ms $ff_ms"
stop_sim
echo "ratio vlnet / ffmpeg = $(ratio "$(field "$ours" median_ms)" "$ff_ms") (target below 1)"

echo "== packet to picture: 720p at 25 fps, restoreFrame 0, 15 s"
# Each frame carries its number modulo 32 as a flat block in its top-left corner, so every
# picture shown is matched with the frame it came from.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 12 \
    -vf "geq=lum='if(lt(X\,32)*lt(Y\,32)\,mod(N\,32)*8+4\,lum(X\,Y))':cb='cb(X\,Y)':cr='cr(X\,Y)'" \
    -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 50 -b:v 2M \
    -bsf:v h264_metadata=aud=insert -f h264 "$work/numbered.264"
latency=$("$bench" latency "$work/numbered.264" 15)
echo "vlnet:  $latency"
decode=$("$build/bench/playback_bench" decode "$work/s2.264")
decode_ms=$(awk '{ print $6 / $4 }' <<<"$decode")
echo "decode: $decode ($decode_ms ms a frame)"
echo "target: median under $(awk -v d="$decode_ms" 'BEGIN { printf "%.1f", 40 + d }') ms (40 ms frame interval + decode)"

echo "== simultaneous 2 Mbit/s recordings, view off, 10 s each, until a packet is lost"
best_n=0
for n in 16 32 48 64 80 96 112 128; do
    mkdir -p "$work/rec$n"
    line=$("$bench" streams "$work/s2.264" "$n" 10 "$work/rec$n")
    echo "$line"
    rm -rf "$work/rec$n"
    if [ "$(field "$line" lost_packets)" != 0 ] || [ "$(field "$line" all_playing)" != 1 ]; then
        break
    fi
    best_n=$n
done
echo "streams recorded without loss: $best_n (target at least 64)"

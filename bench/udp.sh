#!/usr/bin/env bash
# The proprietary UDP stream's ingest cost next to RTSP's, in the same run on the same stream:
# CPU per minute of an 8 Mbit/s 1080p stream received and recorded with the view off, once as
# the devices' UDP stream (vlnet-devsim --udp-stream) and once over RTSP with RTP over UDP (as
# bench/live.sh measures it). Start-up excluded; medians of alternating rounds ($ROUNDS, default
# 5, odd). Target: the UDP stream costs no more than RTSP.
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
rounds=${ROUNDS:-5}
free_udp_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])'
}

echo "== stream: 1080p at 8 Mbit/s (constant rate, key frame every 2 s)"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t 20 -pix_fmt yuv420p \
    -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 50 -b:v 8M -minrate 8M -maxrate 8M \
    -bufsize 2M -x264-params nal-hrd=cbr -bsf:v h264_metadata=aud=insert -f h264 "$work/s8.264"

echo "== ingest: received and recorded, view off; 20 s measured after start-up, $rounds rounds"
udp_runs=() rtsp_runs=()
for round in $(seq "$rounds"); do
    # Which side goes first changes each round.
    for side in $( ((round % 2)) && echo "udp rtsp" || echo "rtsp udp"); do
        if [ "$side" = udp ]; then
            port=$(free_udp_port)
            start_sim --h264 "$work/s8.264" --size 1920x1080 --fps 25 --udp-stream "$port"
            udp=$("$bench" ingest "127.0.0.1:$port" 20 "$work/udp.rec" udp-stream)
        else
            start_sim --h264 "$work/s8.264" --size 1920x1080 --fps 25
            rtsp=$("$bench" ingest "$address" 20 "$work/rtsp.rec")
        fi
        stop_sim
    done
    echo "round $round: UDP stream $(field "$udp" cpu_s_per_minute) (kbps $(field "$udp" kbps)), RTSP/UDP $(field "$rtsp" cpu_s_per_minute) (kbps $(field "$rtsp" kbps)) s a minute"
    udp_runs+=("$(field "$udp" cpu_s_per_minute)")
    rtsp_runs+=("$(field "$rtsp" cpu_s_per_minute)")
done
udp_cpu=$(printf '%s\n' "${udp_runs[@]}" | median)
rtsp_cpu=$(printf '%s\n' "${rtsp_runs[@]}" | median)
echo "medians, CPU s a minute: UDP stream $udp_cpu, RTSP/UDP $rtsp_cpu"
echo "ratio UDP stream / RTSP = $(awk -v a="$udp_cpu" -v b="$rtsp_cpu" 'BEGIN { printf "%.2f", a / b }') (target at most 1)"

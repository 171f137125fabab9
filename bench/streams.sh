#!/usr/bin/env bash
# Many recorded streams at once: N clients of 2 Mbit/s 720p streams over RTP/UDP, view off, each
# recording into its own file, against vlnet-devsim in a process of its own, so that both sides'
# costs are measured apart in the same run. For each N: packets lost, the frames recorded and
# their rate (25 a second when every frame reached its file), the client's CPU and resident
# memory per stream, and the simulator's CPU per stream.
#   bench/streams.sh [SECONDS] [N...]        default 20 s, N = 16 64 128 200
# Expects a normal build in build/normal. The recordings (N x SECONDS x 250 KB) go to $TMPDIR.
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
seconds=${1:-20}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(16 64 128 200)

# Many sockets and files at once.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

echo "== stream: 720p at 2 Mbit/s (constant rate, key frame every 2 s)"
cbr 1280x720 2M 12 "$work/s2.264"
start_sim --h264 "$work/s2.264" --size 1280x720 --fps 25
echo "== N clients recording with the view off, $seconds s measured after all play"
for n in "${counts[@]}"; do
    mkdir -p "$work/rec$n"
    before=$(cpu_ticks "$sim")
    started=$(date +%s.%N)
    line=$("$bench" streams-at "$address" "$n" "$seconds" "$work/rec$n")
    wall=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
    used=$(( $(cpu_ticks "$sim") - before ))
    rm -rf "$work/rec$n"
    # The simulator streams to every client for the whole run, start-up and stop included.
    sim_each=$(awk -v t="$used" -v hz="$hz" -v w="$wall" -v n="$n" \
        'BEGIN { printf "%.5f", t / hz / w / n }')
    echo "$line sim_cpu_per_stream $sim_each"
    if [ "$(field "$line" lost_packets)" != 0 ] || [ "$(field "$line" all_playing)" != 1 ] ||
        awk -v f="$(field "$line" recorded_fps)" 'BEGIN { exit !(f < 24.8) }'; then
        echo "N = $n does not keep up"
        break
    fi
done
stop_sim

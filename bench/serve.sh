#!/usr/bin/env bash
# vlnet serve: the page's latency against vlnet's own window, and the gateway's cost.
#
# 1. Latency on one stream (720p, 25 fps, 2 Mbit/s, from vlnet-devsim): the page in headless
#    Chromium (the server stamps each frame with when its last packet arrived; the page notes when
#    the decoded picture was drawn on its canvas), against `vlnet live --low-delay` measured on the
#    screen as bench/screen.sh does (last packet sent, to the picture in the window, read back
#    from Xvfb). Median and 95th percentile of each. Target: the page's median within one frame
#    interval (40 ms) of vlnet live --low-delay's.
# 2. The server's CPU (user + system, % of one core) with 0, 1, 10 and 50 viewers of one 1080p
#    camera (25 fps, 4 Mbit/s), the viewers being bench/serve_viewers (WebSockets that read all,
#    decode nothing), and with 16 such cameras and one viewer of them all. Target: 50 viewers at
#    most twice the CPU of one. The peer, measured in the same run: bench/fanout_floor, the same
#    bytes sent to 1 and 50 readers by bare TCP writes, the kernel's floor under any server.
# 3. A stalled viewer beside a reading one: the server's resident memory over 45 s, whether the
#    stalled one is disconnected (the kernel's socket buffers take the first seconds, then the
#    server's queue: key frames only past 4 MiB, disconnected past 16 MiB or 15 s behind), and
#    whether the other kept getting every frame. Target: memory bounded.
#
#   bench/serve.sh [SECONDS]      (default 15 measured seconds a run)
# Expects a normal build in build/normal; installs the players with scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/normal
seconds=${1:-15}
warmup=6
devsim=$build/tools/devsim/vlnet-devsim
watch=$build/bench/screen_watch
viewers=$build/bench/serve_viewers
floor_tool=$build/bench/fanout_floor
vlnet=$build/tools/vlnet
for tool in "$devsim" "$watch" "$viewers" "$floor_tool" "$vlnet"; do
    [ -x "$tool" ] || { echo "serve.sh: $tool is missing: build first (scripts/run.sh)" >&2; exit 1; }
done
bash scripts/install-deps.sh --players >/dev/null
command -v chromium >/dev/null || { echo "serve.sh: chromium is missing (scripts/install-deps.sh)" >&2; exit 1; }
export VLNET_AUDIO_DEVICE=null
work=$(mktemp -d)
xvfb= sim= player= server=
cleanup() {
    for pid in $player $server $sim $xvfb; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source bench/common.sh

# vlnet serve with these cameras (NAME=ADDRESS ...): `server` its process, `port` its port.
start_server() {
    local cameras=() camera
    for camera in "$@"; do cameras+=(--camera "$camera"); done
    "$vlnet" serve --listen 127.0.0.1:0 "${cameras[@]}" >"$work/serve.log" 2>&1 &
    server=$!
    port=
    for _ in $(seq 100); do
        port=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/serve.log" | head -n 1 | sed 's/.*://' || true)
        [ -n "$port" ] && return 0
        sleep 0.05
    done
    echo "vlnet serve did not start: $(cat "$work/serve.log")" >&2
    exit 1
}
stop_server() { end_processes "$server"; server=; }

# Until every camera of the server plays.
wait_playing() {
    for _ in $(seq 200); do
        if curl -s "http://127.0.0.1:$port/api/cameras" | python3 -c '
import json, sys
cameras = json.load(sys.stdin)
sys.exit(0 if cameras and all(c["state"] == "playing" for c in cameras) else 1)'; then
            return 0
        fi
        sleep 0.1
    done
    echo "the cameras did not play: $(curl -s "http://127.0.0.1:$port/api/cameras")" >&2
    exit 1
}

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# The server's CPU (% of one core) over SECONDS while COMMAND runs (it runs a little longer).
cpu_while() { # seconds command...
    local span=$1
    shift
    "$@" >"$work/viewers.out" 2>&1 &
    local client=$!
    sleep 2 # connections made, queues settled
    local before after
    before=$(ticks "$server")
    sleep "$span"
    after=$(ticks "$server")
    wait "$client" || true
    awk -v t=$((after - before)) -v hz="$hz" -v s="$span" 'BEGIN { printf "%.1f\n", 100 * t / hz / s }'
}

echo "== 1. latency: one stream, 1280x720, 25 fps, 2 Mbit/s, ${seconds} s after ${warmup} s of warm-up"
numbered_stream "$work/numbered.264"
start_xvfb -screen 0 1920x1080x24
start_sim --h264 "$work/numbered.264" --size 1280x720 --fps 25 --sent-log "$work/sent.log"
"$vlnet" live "$address" --low-delay >"$work/player.log" 2>&1 &
player=$!
if ! live_line=$("$watch" --windows 1 --warmup "$warmup" --seconds "$seconds" \
    --sent "$work/sent.log" --pids "$player" 2>&1); then
    live_line="no window: $(tail -n 1 "$work/player.log")"
fi
end_processes "$player"
player=
live_median=$(field "$live_line" latency_median_ms)
printf '%-28s median %6s ms  p95 %6s ms  (last packet sent -> on the screen)\n' \
    "vlnet live --low-delay" "${live_median:--}" "$(field "$live_line" latency_p95_ms)"
[ -n "$live_median" ] || echo "    ($live_line)"

start_server "cam=$address"
wait_playing
page_line=$(python3 bench/serve_page.py "http://127.0.0.1:$port/?wall=1" --warmup "$warmup" \
    --seconds "$seconds" 2>&1) || true
stop_server
stop_sim
page_median=$(field "$page_line" latency_median_ms)
printf '%-28s median %6s ms  p95 %6s ms  %s pictures/s  (last packet at the server -> drawn)\n' \
    "page (Chromium, WebCodecs)" "${page_median:--}" "$(field "$page_line" latency_p95_ms)" \
    "$(field "$page_line" pictures_per_s)"
[ -n "$page_median" ] || echo "    ($page_line)"
if [ -n "$live_median" ] && [ -n "$page_median" ]; then
    awk -v a="$page_median" -v b="$live_median" 'BEGIN {
        printf "page against vlnet live --low-delay: ratio %.2f, difference %+.1f ms: %s\n", a / b,
               a - b, a - b <= 40 ? "within one frame interval" : "MORE than one frame interval" }'
fi

echo "== 2. server CPU (% of one core), one 1920x1080 camera, 25 fps, 4 Mbit/s; ${seconds} s a run"
cbr 1920x1080 4M 60 "$work/cam.264"
start_sim --h264 "$work/cam.264" --size 1920x1080 --fps 25
start_server "cam=$address"
wait_playing
declare -A cpu
cpu[0]=$(cpu_while "$seconds" sleep $((seconds + 1)))
printf 'viewers %3d  cpu %5s%%\n' 0 "${cpu[0]}"
for n in 1 10 50; do
    cpu[$n]=$(cpu_while "$seconds" "$viewers" --port "$port" --camera cam --viewers "$n" \
        --seconds $((seconds + 3)))
    printf 'viewers %3d  cpu %5s%%  (%s)\n' "$n" "${cpu[$n]}" "$(cat "$work/viewers.out")"
done
awk -v a="${cpu[50]}" -v b="${cpu[1]}" 'BEGIN {
    printf "50 viewers against 1: ratio %.2f: %s\n", (b > 0 ? a / b : 0),
           a <= 2 * b ? "at most twice" : "MORE than twice" }'
# The peer: the same fan-out (20000-byte frames, 25 a second) by bare TCP sends, no server.
declare -A floor
for n in 1 50; do
    "$floor_tool" send --viewers "$n" --seconds $((seconds + 3)) --frame 20000 >"$work/floor.out" &
    sender=$!
    for _ in $(seq 50); do grep -q port "$work/floor.out" && break; sleep 0.05; done
    "$floor_tool" read --port "$(field "$(cat "$work/floor.out")" port)" --viewers "$n" \
        --seconds $((seconds + 4)) &
    reader=$!
    sleep 2
    before=$(ticks "$sender")
    sleep "$seconds"
    after=$(ticks "$sender")
    wait "$sender" "$reader" || true
    floor[$n]=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f\n", 100 * t / hz / s }')
    printf 'bare TCP fan-out, %2d readers  cpu %5s%%\n' "$n" "${floor[$n]}"
done
awk -v a="${cpu[50]}" -v b="${cpu[1]}" -v fa="${floor[50]}" -v fb="${floor[1]}" 'BEGIN {
    printf "49 more viewers cost the server %.1f%% of a core; the same sends alone cost %.1f%%: ratio %.2f\n",
           a - b, fa - fb, (fa - fb > 0 ? (a - b) / (fa - fb) : 0) }'

echo "== 3. a stalled viewer beside a reading one, 45 s"
rss() { awk '/VmRSS/ { print $2 }' "/proc/$server/status"; }
rss_before=$(rss)
"$viewers" --port "$port" --camera cam --viewers 1 --seconds 48 >"$work/reader.out" 2>&1 &
reader=$!
"$viewers" --port "$port" --camera cam --viewers 1 --seconds 45 --stall >"$work/stalled.out" 2>&1 &
stalled=$!
rss_max=$rss_before
for _ in $(seq 45); do
    sleep 1
    now=$(rss)
    [ "$now" -gt "$rss_max" ] && rss_max=$now
done
wait "$stalled" "$reader" || true
printf 'server memory: %d MiB before, at most %d MiB (+%d MiB)\n' $((rss_before / 1024)) \
    $((rss_max / 1024)) $(((rss_max - rss_before) / 1024))
printf 'stalled viewer: %s\n' "$(cat "$work/stalled.out")"
printf 'reading viewer: %s (25 fps for 48 s is 1200)\n' "$(cat "$work/reader.out")"
awk -v d=$(((rss_max - rss_before) / 1024)) 'BEGIN {
    printf "memory with a stalled viewer: %s\n", d <= 32 ? "bounded (within 32 MiB of the start)" : "NOT bounded" }'
stop_server
stop_sim

echo "== 4. sixteen 1920x1080 cameras (4 Mbit/s each), one viewer of them all; ${seconds} s"
start_sim --h264 "$work/cam.264" --size 1920x1080 --fps 25
cameras=() names=
for i in $(seq 1 16); do
    cameras+=("cam$i=$address")
    names="${names:+$names,}cam$i"
done
start_server "${cameras[@]}"
wait_playing
cpu16=$(cpu_while "$seconds" "$viewers" --port "$port" --camera "$names" --viewers 1 \
    --seconds $((seconds + 3)))
printf '16 cameras  cpu %5s%%  (%s)\n' "$cpu16" "$(cat "$work/viewers.out")"
stop_server
stop_sim

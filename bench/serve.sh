#!/usr/bin/env bash
# vlnet serve: the page's latency and pictures drawn against vlnet's own window, the page's
# WebAssembly decoder, and the gateway's cost.
#
# 1. Drawing, on one H.264 stream at 25 fps from vlnet-devsim, at 1280x720 2 Mbit/s and at
#    1920x1080 4 Mbit/s: `vlnet live --low-delay` measured on the screen as bench/screen.sh does
#    (last packet sent, to the picture in the window, read back from Xvfb), then the page in
#    headless Chromium through WebCodecs once per drawing path (presenters.js: the page's own
#    choice first, then the others by its `draw` option): pictures drawn a second (and those
#    the browser says it presented, for a <video>), the latency (the server stamps each frame
#    with when its last packet arrived, the page notes when the picture was drawn), and the
#    CPU of all the browser's processes. Targets: every picture drawn, 25 of 25; the page's
#    median within 15 ms of vlnet live --low-delay's.
# 2. H.265 through the page's WebAssembly decoder, at 1280x720 2 Mbit/s and 1920x1080 4 Mbit/s,
#    25 fps: its speed alone on a stream against `ffmpeg -threads 1` decoding the same stream
#    (the decoder must keep up with 25 fps), then a live camera of that size and rate
#    (GStreamer's server, x265) in the page: pictures drawn a second, latency, browser CPU.
#    Targets: every picture drawn; within one frame interval (40 ms) of vlnet live --low-delay
#    at the same size. vlnet live's figure is part 1's, on the H.264 stream: its latency is read
#    off the screen from numbered pictures and the simulator's log of their sending, and
#    GStreamer's test pattern carries no number (the simulator sends no H.265).
# 3. The server's CPU (user + system, % of one core) with 0, 1, 10 and 50 viewers of one 1080p
#    camera (25 fps, 4 Mbit/s), the viewers being bench/serve_viewers (WebSockets that read all,
#    decode nothing), and then 1 and 200 viewers for FANOUT_SECONDS (default 60), against
#    bench/fanout_floor sending the same messages (as many a second, of the same mean size) to
#    1 and 200 readers by bare TCP writes, the kernel's floor under any server. Target: the
#    199 added viewers within 1.25 times what the bare sends add. And 16 such cameras, one
#    viewer of them all.
# 4. A stalled viewer beside a reading one: the server's resident memory over 45 s, whether the
#    stalled one is disconnected (the kernel's socket buffers take the first seconds, then the
#    server's queue: key frames only past 4 MiB, disconnected past 16 MiB or 15 s behind), and
#    whether the other kept getting every frame. Target: memory bounded.
#
#   bench/serve.sh [SECONDS]      (default 15 measured seconds a run; FANOUT_SECONDS=60;
#                                  SERVE_PARTS="2 3" runs those parts only; 4 needs 3)
# Expects a normal build in build/normal; installs the players with scripts/install-deps.sh.
# Pin it to a few processors (taskset -c LIST bench/serve.sh) on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/normal
seconds=${1:-15}
fanout_seconds=${FANOUT_SECONDS:-60}
parts=" ${SERVE_PARTS:-1 2 3 4 5} "
part() { [[ $parts == *" $1 "* ]]; }
if part 4 && ! part 3; then
    echo "serve.sh: part 4 measures part 3's server: run them together" >&2
    exit 1
fi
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
xvfb= sim= player= server= gst=
cleanup() {
    for pid in $player $server $sim $gst $xvfb; do kill "$pid" 2>/dev/null || true; done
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
    awk -v t=$((after - before)) -v hz="$hz" -v s="$span" 'BEGIN { printf "%.2f\n", 100 * t / hz / s }'
}

# One page run: serve_page.py's line for the server's first camera, drawn by DRAW ("" for the
# page's own choice).
page_run() { # draw
    python3 bench/serve_page.py "http://127.0.0.1:$port/?wall=1" --warmup "$warmup" \
        --seconds "$seconds" ${1:+--draw "$1"} 2>&1 || true
}

# A row of the drawing table: what, its line, and the latency to set it against.
page_row() { # label line live_median
    local line=$2
    local median
    median=$(field "$line" latency_median_ms)
    if [ -z "$median" ]; then
        printf '%-34s (%s)\n' "$1" "$line"
        return
    fi
    printf '%-34s %5s/s drawn  %5s/s shown  median %6s ms  p95 %6s ms  browser %5s%%  %s\n' \
        "$1" "$(field "$line" pictures_per_s)" "$(field "$line" presented_per_s)" "$median" \
        "$(field "$line" latency_p95_ms)" \
        "$(field "$line" browser_cpu_percent)" \
        "$(awk -v a="$median" -v b="$3" -v d="$(field "$line" pictures_per_s)" 'BEGIN {
            all = d >= 24.5 ? "every picture" : "PICTURES MISSED"
            if (b == "") { print all; exit }
            printf "%s, %+.1f ms against --low-delay: %s", all, a - b, (a - b <= 15 ? "within 15 ms" : "MORE than 15 ms") }')"
}

declare -A low_delay
if part 1 || part 2; then start_xvfb -screen 0 1920x1080x24; fi
if part 1; then
echo "== 1. drawing: one H.264 stream, 25 fps, ${seconds} s after ${warmup} s of warm-up"
for geometry in 1280x720:2M 1920x1080:4M; do
    size=${geometry%:*} rate=${geometry#*:}
    echo "-- $size, $rate bit/s"
    numbered_stream "$work/numbered.264" "$size" "$rate"
    start_sim --h264 "$work/numbered.264" --size "$size" --fps 25 --sent-log "$work/sent.log"
    "$vlnet" live "$address" --low-delay >"$work/player.log" 2>&1 &
    player=$!
    if ! live_line=$("$watch" --windows 1 --warmup "$warmup" --seconds "$seconds" \
        --sent "$work/sent.log" --pids "$player" 2>&1); then
        live_line="no window: $(tail -n 1 "$work/player.log")"
    fi
    end_processes "$player"
    player=
    live_median=$(field "$live_line" latency_median_ms)
    low_delay[$size]=$live_median
    printf '%-34s median %6s ms  p95 %6s ms  (last packet sent -> on the screen)\n' \
        "vlnet live --low-delay" "${live_median:--}" "$(field "$live_line" latency_p95_ms)"
    [ -n "$live_median" ] || echo "    ($live_line)"
    start_server "cam=$address"
    wait_playing
    line=$(page_run "")
    chosen=$(field "$line" presenter)
    page_row "page, WebCodecs, ${chosen:-?} (its choice)" "$line" "$live_median"
    for draw in track webgl 2d; do
        [ "$draw" = "$chosen" ] && continue
        page_row "page, WebCodecs, $draw" "$(page_run "$draw")" "$live_median"
    done
    stop_server
    stop_sim
done
echo "(latency: last packet at the server -> drawn; drawn: pictures given to the presenter and"
echo " taken; shown: those the browser says it presented, where it says; browser: CPU of all"
echo " its processes, % of one core)"
fi

if part 2; then
echo "== 2. H.265 through the page's WebAssembly decoder, 25 fps, ${seconds} s after ${warmup} s of warm-up"
# The page's server for the decoder alone; its camera is not watched.
[ -e "$work/numbered.264" ] || numbered_stream "$work/numbered.264" 1920x1080 4M
for geometry in 1280x720:2M 1920x1080:4M; do
    size=${geometry%:*} rate=${geometry#*:}
    echo "-- $size, $rate bit/s"
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25" -t 10 -pix_fmt yuv420p \
        -c:v libx265 -preset veryfast -x265-params "log-level=error:keyint=50:bframes=0" -b:v "$rate" \
        -f hevc "$work/cam.265"
    ffmpeg_line=$(ffmpeg -hide_banner -benchmark -threads 1 -i "$work/cam.265" -f null - 2>&1 | grep 'bench:' || true)
    ffmpeg_real=$(sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' <<<"$ffmpeg_line")
    ffmpeg_pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
        -of csv=p=0 "$work/cam.265")
    start_sim --h264 "$work/numbered.264" --size 1920x1080 --fps 25
    start_server "cam=$address"
    wasm_line=$(python3 bench/wasm_decoder.py "http://127.0.0.1:$port/" "$work/cam.265" --repeat 2 2>&1) || true
    stop_server
    stop_sim
    wasm_rate=$(field "$wasm_line" pictures_per_s)
    printf 'ffmpeg -threads 1 (native)        %s pictures in %s s: %s pictures/s\n' "$ffmpeg_pictures" \
        "${ffmpeg_real:--}" "$(awk -v n="$ffmpeg_pictures" -v t="$ffmpeg_real" 'BEGIN { if (t > 0) printf "%.1f", n / t; else print "-" }')"
    printf 'page, WebAssembly decoder alone   %s\n' "$wasm_line"
    awk -v w="$wasm_rate" -v n="$ffmpeg_pictures" -v t="$ffmpeg_real" 'BEGIN {
        if (w == "" || t <= 0) { print "no ratio"; exit }
        printf "native against WebAssembly: %.2f times as fast; the WebAssembly decoder %s 25 fps\n",
               n / t / w, (w >= 25 ? "keeps up with" : "does NOT keep up with") }'
    "$(command -v /usr/bin/python3 || echo python3)" tests/interop/gst_rtsp_server.py --video h265 \
        --width "${size%x*}" --height "${size#*x}" --fps 25 --kbps $((${rate%M} * 1000)) --pattern smpte >"$work/gst.log" 2>&1 &
    gst=$!
    for _ in $(seq 100); do
        gst_address=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/gst.log" | head -n 1 || true)
        [ -n "$gst_address" ] && break
        sleep 0.1
    done
    start_server "hevc=rtsp://$gst_address/cam"
    wait_playing
    line=$(page_run "")
    page_row "page, WebAssembly, $(field "$line" presenter) (its choice)" "$line" ""
    stop_server
    end_processes "$gst"
    gst=
    hevc_median=$(field "$line" latency_median_ms)
    if [ -z "$hevc_median" ]; then
        :
    elif [ -n "${low_delay[$size]:-}" ]; then
        awk -v a="$hevc_median" -v b="${low_delay[$size]}" -v s="$size" 'BEGIN {
            printf "H.265 page against vlnet live --low-delay (%s H.264, part 1): %+.1f ms: %s\n", s, a - b,
                   (a - b <= 40 ? "within one frame interval" : "MORE than one frame interval") }'
    else
        echo "H.265 page against vlnet live --low-delay: not measured in this run (part 1)"
    fi
done
fi

if part 3; then
echo "== 3. server CPU (% of one core), one 1920x1080 camera, 25 fps, 4 Mbit/s; ${seconds} s a run"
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
    printf "50 viewers against 1: ratio %.2f\n", (b > 0 ? a / b : 0) }'
echo "-- 1 and 200 viewers, ${fanout_seconds} s each, against the bare sends of the same messages"
declare -A wide
for n in 1 200; do
    wide[$n]=$(cpu_while "$fanout_seconds" "$viewers" --port "$port" --camera cam --viewers "$n" \
        --seconds $((fanout_seconds + 3)))
    printf 'viewers %3d  cpu %6s%%  (%s)\n' "$n" "${wide[$n]}" "$(cat "$work/viewers.out")"
done
# What each viewer got: messages a second and their mean size, for the floor to send alike.
viewers_line=$(cat "$work/viewers.out")
fps=$(awk -v f="$(field "$viewers_line" frames_most)" -v s=$((fanout_seconds + 3)) 'BEGIN { printf "%d", f / s + 0.5 }')
frame_bytes=$(awk -v m="$(field "$viewers_line" mbytes)" -v f="$(field "$viewers_line" frames_most)" \
    -v v="$(field "$viewers_line" viewers)" 'BEGIN { printf "%d", m * 1e6 / v / f }')
declare -A floor
for n in 1 200; do
    "$floor_tool" send --viewers "$n" --seconds $((fanout_seconds + 3)) --frame "$frame_bytes" \
        --fps "$fps" >"$work/floor.out" &
    sender=$!
    for _ in $(seq 50); do grep -q port "$work/floor.out" && break; sleep 0.05; done
    "$floor_tool" read --port "$(field "$(cat "$work/floor.out")" port)" --viewers "$n" \
        --seconds $((fanout_seconds + 4)) &
    reader=$!
    sleep 2
    before=$(ticks "$sender")
    sleep "$fanout_seconds"
    after=$(ticks "$sender")
    wait "$sender" "$reader" || true
    floor[$n]=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$fanout_seconds" 'BEGIN { printf "%.2f\n", 100 * t / hz / s }')
    printf 'bare TCP fan-out, %3d readers, %d messages/s of %d bytes  cpu %6s%%\n' "$n" "$fps" \
        "$frame_bytes" "${floor[$n]}"
done
awk -v a="${wide[200]}" -v b="${wide[1]}" -v fa="${floor[200]}" -v fb="${floor[1]}" 'BEGIN {
    r = fa - fb > 0 ? (a - b) / (fa - fb) : 0
    printf "199 more viewers cost the server %.2f%% of a core; the same sends alone cost %.2f%%: ratio %.2f: %s\n",
           a - b, fa - fb, r, (r <= 1.25 ? "within 1.25" : "MORE than 1.25") }'
fi

if part 4; then

echo "== 4. a stalled viewer beside a reading one, 45 s"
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
printf 'reading viewer: %s (%d messages a second for 48 s is %d)\n' "$(cat "$work/reader.out")" \
    "$fps" $((fps * 48))
awk -v d=$(((rss_max - rss_before) / 1024)) 'BEGIN {
    printf "memory with a stalled viewer: %s\n", d <= 32 ? "bounded (within 32 MiB of the start)" : "NOT bounded" }'
fi
if part 3; then
    stop_server
    stop_sim
fi

if part 5; then

echo "== 5. sixteen 1920x1080 cameras (4 Mbit/s each), one viewer of them all; ${seconds} s"
[ -e "$work/cam.264" ] || cbr 1920x1080 4M 60 "$work/cam.264"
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
fi

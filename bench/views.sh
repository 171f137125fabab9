#!/usr/bin/env bash
# Views per machine: N simultaneous live views of a 720p 25 fps 2 Mbit/s H.264 stream
# (vlnet-devsim, RTP over UDP on loopback), each in its own 640 x 360 window under Xvfb, for
# N = 1, 4, 9, 16, and in the same run the same walls of ffplay and GStreamer windows:
#   vlnet live ADDRESS --window-size 640x360
#   ffplay -an -x 640 -y 360 URL
#   gst-launch-1.0 rtspsrc ! decodebin ! videoscale ! 640x360 ! videoconvert ! ximagesink
# bench/screen_watch places the windows in a grid, reads from the screen which frame each window
# shows, 250 times a second (all windows' lines asked for at once: one wait for the server a
# sweep), and measures the players' CPU (all their threads), their resident memory, the X
# server's, the simulator's and its own CPU. At 60 reads a second a picture that a player
# replaces within a few milliseconds (vlnet's catch-up after its pacing drifted a frame behind,
# once a second) would go unseen, and a view showing all 25 would read as 24.
# A view that shows fewer than 24 of the 25 pictures a second is behind.
# Prints, for each player and N: pictures a second (slowest view and median), CPU seconds a
# second per view (the player's, and the X server's share), resident MB per view; then the
# largest N at which every view keeps up, and vlnet's CPU per view against each peer's.
# Target: vlnet's CPU per view at most 0.5 of the better peer's.
#
#   [ROUNDS=R] bench/views.sh [SECONDS] [N...]   (default: 20 measured seconds after 8 s;
#                                                 N = 1 4 9 16; one round)
# With R rounds every N is measured R times, the players taking turns, and the figures compared
# are each player's medians: the machine's speed wanders from minute to minute, and one round's
# ratio can move by a tenth.
# Expects a normal build in build/normal; installs the players with scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/normal
seconds=${1:-20}
rounds=${ROUNDS:-1}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4 9 16)
warmup=8
devsim=$build/tools/devsim/vlnet-devsim
watch=$build/bench/screen_watch
vlnet=$build/tools/vlnet
for tool in "$devsim" "$watch" "$vlnet"; do
    [ -x "$tool" ] || { echo "views.sh: $tool is missing: build first (scripts/run.sh)" >&2; exit 1; }
done
bash scripts/install-deps.sh --players >/dev/null
export VLNET_AUDIO_DEVICE=null
work=$(mktemp -d)
xvfb= sim=
players=()
source bench/common.sh
stop_players() {
    [ ${#players[@]} -eq 0 ] || end_processes "${players[@]}"
    players=()
}
cleanup() {
    stop_players
    for pid in $sim $xvfb; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== stream: 1280x720, 25 fps, 2 Mbit/s constant rate, key frame every 2 s, numbered frames"
numbered_stream "$work/numbered.264"

start_xvfb -screen 0 2560x1440x24 # a 4 x 4 grid of 640 x 360

declare -A cpu xcpu slowest shown
measure() { # name n command... (URL and ADDRESS stand for the stream)
    local name=$1 n=$2
    shift 2
    start_sim --h264 "$work/numbered.264" --size 1280x720 --fps 25
    local -a command=("${@//URL/rtsp://$address/1}")
    command=("${command[@]//ADDRESS/$address}")
    for _ in $(seq "$n"); do
        "${command[@]}" >>"$work/players.log" 2>&1 &
        players+=($!)
    done
    local pids line
    pids=$(IFS=,; echo "${players[*]}")
    if ! line=$("$watch" --windows "$n" --grid 640x360 --rate 250 --warmup "$warmup" \
        --seconds "$seconds" --pids "$pids" --xserver "$xvfb" --sender "$sim" 2>&1); then
        line="failed: $line"
    fi
    stop_players
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=
    local key="$name/$n" c x lo sh
    c=$(field "$line" cpu_per_view)
    x=$(field "$line" xserver_cpu_per_view)
    lo=$(field "$line" pictures_per_s_min)
    sh=$(field "$line" pictures_per_s_median)
    if [ -n "$c" ]; then
        cpu[$key]+=" $c" xcpu[$key]+=" $x" slowest[$key]+=" $lo" shown[$key]+=" $sh"
    fi
    # The whole machine's load: the players, the X server, the simulator and the watcher.
    local load
    load=$(awk -v n="$n" -v p="${c:-0}" -v x="${x:-0}" \
        -v s="$(field "$line" sender_cpu)" -v w="$(field "$line" watcher_cpu)" \
        'BEGIN { printf "%.2f", n * (p + x) + s + w }')
    printf '%-10s N=%-2s pictures/s slowest %5s median %5s   cpu/view %6s + X server %6s   RSS/view %6s MB   machine %s of 2 cores\n' \
        "$name" "$n" "${lo:--}" "${sh:--}" "${c:--}" "${x:--}" \
        "$(field "$line" rss_mb_per_view)" "$load"
    [ -n "$c" ] || echo "    ($line)"
}
# The median of the rounds' values (each list holds one value a round that measured).
median_of() { tr ' ' '\n' <<<"$1" | median; }

names=(vlnet ffplay gstreamer)
for round in $(seq "$rounds"); do
    echo "== views of 640 x 360, ${seconds} s measured after ${warmup} s (round $round of $rounds)"
    for n in "${counts[@]}"; do
        measure vlnet "$n" "$vlnet" live ADDRESS --window-size 640x360
        measure ffplay "$n" ffplay -loglevel error -an -rtsp_transport udp -x 640 -y 360 URL
        measure gstreamer "$n" gst-launch-1.0 -q rtspsrc location=URL protocols=udp ! decodebin \
            ! videoscale ! video/x-raw,width=640,height=360 ! videoconvert ! ximagesink
    done
done
for key in "${!cpu[@]}"; do
    cpu[$key]=$(median_of "${cpu[$key]}") xcpu[$key]=$(median_of "${xcpu[$key]}")
    slowest[$key]=$(median_of "${slowest[$key]}") shown[$key]=$(median_of "${shown[$key]}")
done
if [ "$rounds" -gt 1 ]; then
    echo "== medians over the $rounds rounds: CPU per view (vlnet, ffplay, GStreamer)"
    for n in "${counts[@]}"; do
        echo "N=$n  ${cpu[vlnet/$n]:--}  ${cpu[ffplay/$n]:--}  ${cpu[gstreamer/$n]:--}"
    done
fi

echo "== the most views that all keep up (24 pictures a second or more each)"
for name in "${names[@]}"; do
    best=0
    for n in "${counts[@]}"; do
        s=${slowest[$name/$n]:-0}
        awk -v s="$s" 'BEGIN { exit !(s >= 24) }' && best=$n
    done
    echo "$name: $best"
done

echo "== vlnet's CPU per view against each peer's (the player alone; with the X server's share)"
echo "   (a peer that falls behind is held by the machine, not by its cost: then compare the CPU"
echo "    per picture shown, the view's CPU over the pictures it showed, times 25)"
for n in "${counts[@]}"; do
    for peer in ffplay gstreamer; do
        ours=${cpu[vlnet/$n]:-} theirs=${cpu[$peer/$n]:-}
        [ -n "$ours" ] && [ -n "$theirs" ] || continue
        awk -v a="$ours" -v b="$theirs" -v xa="${xcpu[vlnet/$n]:-0}" -v xb="${xcpu[$peer/$n]:-0}" \
            -v sa="${shown[vlnet/$n]:-25}" -v sb="${shown[$peer/$n]:-25}" \
            -v behind="$(awk -v s="${slowest[$peer/$n]:-0}" 'BEGIN { print (s < 24) }')" \
            -v k="$peer N=$n" 'BEGIN {
            per = (a / sa) / (b / sb)
            if (behind)
                printf "%-16s ratio %.2f (with the X server %.2f); %s behind: per picture shown %.2f%s\n",
                       k, a / b, (a + xa) / (b + xb), k, per, per <= 0.5 ? "" : "  above the 0.50 target"
            else
                printf "%-16s ratio %.2f (with the X server %.2f)%s\n", k, a / b, (a + xa) / (b + xb),
                       a / b <= 0.5 ? "" : "  above the 0.50 target" }'
    done
done

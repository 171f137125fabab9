#!/usr/bin/env bash
# Screen latency, measured on the screen for every player alike: vlnet-devsim streams a 720p 25 fps
# 2 Mbit/s H.264 stream whose frames carry their number as two rows of blocks (drawn before
# encoding), and logs when each frame's last packet left; bench/screen_watch grabs the player's
# window from Xvfb through MIT-SHM (about 500 grabs a second) and notes when each number first
# appears. Latency = appearance - last packet sent: median, 95th percentile, frames never shown.
#
# Players, each over RTP/UDP and RTP/TCP, one at a time on the same stream:
#   vlnet live (its own window; restoreFrame 0, the library's live default)
#   vlnet live --low-delay (each picture as soon as it is decoded, VLNET_SetLowDelay)
#   ffplay with its defaults, and with -fflags nobuffer -flags low_delay -framedrop
#   GStreamer rtspsrc latency=0 ! decodebin ! videoconvert ! ximagesink, and with its default latency
#   VLC (network-caching default and 0) when it is installed with an RTSP client (Debian 12's
#   build has none: it lacks live555)
# Targets: vlnet's median below every peer's default configuration, and within 1.5 frame
# intervals (60 ms) of each peer's low-delay configuration; vlnet --low-delay's median below
# GStreamer's latency=0 median and its 95th percentile at most one frame interval (40 ms).
#
#   bench/screen.sh [SECONDS]      (default 15 measured seconds a run, after 6 s of warm-up)
# Expects a normal build in build/normal; installs the players with scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/normal
seconds=${1:-15}
warmup=6
devsim=$build/tools/devsim/vlnet-devsim
watch=$build/bench/screen_watch
vlnet=$build/tools/vlnet
for tool in "$devsim" "$watch" "$vlnet"; do
    [ -x "$tool" ] || { echo "screen.sh: $tool is missing: build first (scripts/run.sh)" >&2; exit 1; }
done
bash scripts/install-deps.sh --players >/dev/null
export VLNET_AUDIO_DEVICE=null
work=$(mktemp -d)
chmod 755 "$work"
xvfb= sim= player=
cleanup() {
    for pid in $player $sim $xvfb; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source bench/common.sh
echo "== stream: 1280x720, 25 fps, 2 Mbit/s constant rate, key frame every 2 s, numbered frames"
numbered_stream "$work/numbered.264"

start_xvfb -ac -screen 0 1920x1080x24 # -ac: VLC runs as another user

# VLC refuses to run as root: it runs as nobody, with a home of its own.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$work/home"
    chown nobody "$work/home"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env "HOME=$work/home")
fi
vlc_rtsp=0
if command -v cvlc >/dev/null && compgen -G "/usr/lib/*/vlc/plugins/*/liblive555_plugin.so" >/dev/null; then
    vlc_rtsp=1
fi

declare -A median p95 never
names=()
measure() { # name transport command...
    local name=$1 transport=$2
    shift 2
    start_sim --h264 "$work/numbered.264" --size 1280x720 --fps 25 --sent-log "$work/sent.log"
    local url="rtsp://$address/1"
    local -a command=("${@//URL/$url}")
    command=("${command[@]//ADDRESS/$address}")
    "${command[@]}" >"$work/player.log" 2>&1 &
    player=$!
    local line
    if ! line=$("$watch" --windows 1 --warmup "$warmup" --seconds "$seconds" \
        --sent "$work/sent.log" --pids "$player" 2>&1); then
        line="no window: $(tail -n 1 "$work/player.log")"
    fi
    end_processes "$player"
    end_processes "$sim"
    player= sim=
    local key="$name/$transport"
    names+=("$key")
    median[$key]=$(field "$line" latency_median_ms)
    p95[$key]=$(field "$line" latency_p95_ms)
    never[$key]=$(field "$line" never_shown)
    printf '%-26s %-4s median %6s ms  p95 %6s ms  never shown %4s of %4s  %5s pictures/s  cpu %s\n' \
        "$name" "$transport" "${median[$key]:--}" "${p95[$key]:--}" "${never[$key]:--}" \
        "$(field "$line" frames_due)" "$(field "$line" pictures_per_s_median)" \
        "$(field "$line" cpu_per_view)"
    [ -n "${median[$key]}" ] || echo "    ($line)"
}

echo "== screen latency, ${seconds} s a run after ${warmup} s of warm-up"
for transport in udp tcp; do
    tcp_flag=() ff_transport=(-rtsp_transport "$transport") gst_protocols="protocols=$transport"
    [ "$transport" = tcp ] && tcp_flag=(--tcp)
    measure vlnet "$transport" "$vlnet" live ADDRESS "${tcp_flag[@]}"
    measure vlnet-low-delay "$transport" "$vlnet" live ADDRESS --low-delay "${tcp_flag[@]}"
    measure ffplay "$transport" ffplay -loglevel error "${ff_transport[@]}" URL
    measure ffplay-low-delay "$transport" ffplay -loglevel error -fflags nobuffer -flags low_delay \
        -framedrop "${ff_transport[@]}" URL
    measure gstreamer "$transport" gst-launch-1.0 -q rtspsrc location=URL "$gst_protocols" \
        ! decodebin ! videoconvert ! ximagesink
    measure gstreamer-latency-0 "$transport" gst-launch-1.0 -q rtspsrc location=URL latency=0 \
        "$gst_protocols" ! decodebin ! videoconvert ! ximagesink
    if [ "$vlc_rtsp" = 1 ]; then
        vlc_tcp=()
        [ "$transport" = tcp ] && vlc_tcp=(--rtsp-tcp)
        measure vlc "$transport" "${as_user[@]}" cvlc -q --no-audio --vout xcb_x11 "${vlc_tcp[@]}" URL
        measure vlc-caching-0 "$transport" "${as_user[@]}" cvlc -q --no-audio --vout xcb_x11 \
            --network-caching=0 "${vlc_tcp[@]}" URL
    fi
done
[ "$vlc_rtsp" = 1 ] || echo "VLC: not measured: this VLC has no RTSP client (Debian 12 builds it without live555)"

echo "== vlnet's median against each peer's (ratio below 1: vlnet sooner; low-delay target: difference at most 60 ms)"
for key in "${names[@]}"; do
    name=${key%/*} transport=${key#*/}
    [[ $name == vlnet* ]] && continue
    ours=${median[vlnet/$transport]:-} theirs=${median[$key]:-}
    if [ -z "$ours" ] || [ -z "$theirs" ]; then
        echo "$key: not compared (a run showed nothing)"
        continue
    fi
    case $name in
    *low-delay* | *latency-0 | *caching-0)
        awk -v a="$ours" -v b="$theirs" -v k="$key" 'BEGIN {
            printf "%-30s ratio %.2f, difference %+.1f ms (low delay: %s)\n", k, a / b, a - b,
                   a - b <= 60 ? "within 1.5 frame intervals" : "MORE than 1.5 frame intervals" }' ;;
    *)
        awk -v a="$ours" -v b="$theirs" -v k="$key" 'BEGIN {
            printf "%-30s ratio %.2f (default: %s)\n", k, a / b, a < b ? "vlnet sooner" : "vlnet NOT sooner" }' ;;
    esac
done

echo "== vlnet --low-delay (target: median below GStreamer's latency=0 median, 95th percentile at most 40 ms)"
for transport in udp tcp; do
    ours=${median[vlnet-low-delay/$transport]:-} p=${p95[vlnet-low-delay/$transport]:-}
    theirs=${median[gstreamer-latency-0/$transport]:-}
    if [ -z "$ours" ] || [ -z "$theirs" ] || [ -z "$p" ]; then
        echo "$transport: not compared (a run showed nothing)"
        continue
    fi
    awk -v a="$ours" -v b="$theirs" -v p="$p" -v t="$transport" 'BEGIN {
        printf "%-4s median %.1f ms against %.1f ms: %s; 95th percentile %.1f ms: %s\n", t, a, b,
               a < b ? "below" : "NOT below", p, p <= 40 ? "within a frame interval" : "MORE than a frame interval" }'
done

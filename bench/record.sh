#!/usr/bin/env bash
# Continuous recording of N cameras, each 1080p H.264 at 25 fps and about 4 Mbit/s (a key frame
# every 2 s), cut into segments: our client against `ffmpeg -c copy -f segment` and GStreamer's
# `splitmuxsink`, each recording the same streams for the same wall time in the same run.
#   - vlnet:     bench/record_host (the public library alone, as any host uses it): N clients over
#                RTSP with RTP on TCP, VLNET_ClientStartRecord, VLNET_ClientSwitchRecord every
#                SEGMENT seconds; one process
#   - serve:     `vlnet serve --record continuous --segment-seconds SEGMENT`, every camera over
#                TCP, the recorder a server runs (its catalog included); left out where this
#                build's vlnet serve does not record
#   - ffmpeg:    `ffmpeg -rtsp_transport tcp -i URL -map 0:v -c copy -f segment -segment_time
#                SEGMENT` into MPEG-TS files; one process a camera
#   - GStreamer: `gst-launch-1.0 -e rtspsrc protocols=tcp ! rtph264depay ! h264parse !
#                splitmuxsink max-size-time=SEGMENT muxer-factory=mpegtsmux`; one process a camera
#   - floor:     bench/record_floor, the same N sessions read by one thread into N files in
#                512 KiB writes, unparsed: the kernel's cost of receiving the bytes and taking
#                them into files, under every recorder; floor-WAY the same written another way
#                (record_floor's WAY: drop, writeback, big, allocate)
# The source is one vlnet-devsim serving every camera over RTSP/TCP on loopback, on processors of
# its own (SOURCE_CPUS) and measured apart; the recorders share two others (RECORD_CPUS), for
# every N alike. For each recorder and N: CPU (% of one core, user + system from /proc) and
# resident memory (the processes' sum) per camera over the measured seconds, and frames lost:
# every picture the source was due to send (one every 40 ms from each connection's first frame
# until it is stopped) that is not in the written files. The run ends with the source, so that
# the recorders can read what is in their sockets to the end; a recorder that fell behind held
# the source back on the full TCP connection, and the frames it was not sent in time are lost.
# Pictures are counted by `vlnet info` (ours) and `ffprobe -count_packets` (the peers'); of our
# lost frames, those sent before a camera's recording began are estimated apart
# (bench/record_starts.py).
#
# Then the timeline: bench/timeline_bench makes a catalog of 16 cameras' one-minute segments over
# DAYS days (691,200 rows for 30) and the same files, empty, in the record folders, and times one
# camera-day and the whole catalog, each from the catalog and by the folder search of `vlnet
# find`; target: the 30 days of 16 cameras in under 50 ms.
#
#   bench/record.sh [--short] [--seconds S] [--segment S] [--cameras "N ..."] [--days D]
#                   [--only "vlnet serve ffmpeg gst floor timeline"]
#       defaults: 150 s measured, 60 s segments, N = 1 16 64 200, 30 days, everything;
#       --short: 20 s, 10 s segments, N = 1 16, 3 days
#   RECORD_CPUS (default 2,3) and SOURCE_CPUS (default 4-9) choose the processors; VLNET_BUILD
#   another build folder than build/normal.
# CPU is counted in clock ticks (10 ms), coarse for one camera over a short run.
# Expects a normal build in build/normal. The recordings (N x 0.5 MB a second) go to $TMPDIR
# and are deleted after each run; the source stream is made once into ~/.cache/vlnet-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VLNET_BUILD:-build/normal}
host=$build/bench/record_host
devsim=$build/tools/devsim/vlnet-devsim
vlnet=$build/tools/vlnet
timeline=$build/bench/timeline_bench
floor_tool=$build/bench/record_floor
for tool in "$host" "$devsim" "$vlnet" "$timeline" "$floor_tool"; do
    [ -x "$tool" ] || { echo "record.sh: $tool is missing: build first" >&2; exit 1; }
done
for tool in ffmpeg ffprobe gst-launch-1.0 taskset; do
    command -v "$tool" >/dev/null || { echo "record.sh: $tool is missing" >&2; exit 1; }
done

seconds=150 segment=60 counts="1 16 64 200" recorders="vlnet serve ffmpeg gst floor timeline" days=30
while [ $# -gt 0 ]; do
    case $1 in
    --short) seconds=20 segment=10 counts="1 16" days=3 ;;
    --seconds) seconds=$2; shift ;;
    --segment) segment=$2; shift ;;
    --cameras) counts=$2; shift ;;
    --only) recorders=$2; shift ;;
    --days) days=$2; shift ;;
    *) echo "usage: bench/record.sh [--short] [--seconds S] [--segment S] [--cameras \"N ...\"] [--days D] [--only \"vlnet serve ffmpeg gst floor timeline\"]" >&2; exit 2 ;;
    esac
    shift
done
if [[ " $recorders " == *" serve "* ]] && ! "$vlnet" serve --help 2>&1 | grep -q -- --segment-seconds; then
    echo "== vlnet serve does not record in this build: left out"
    recorders=${recorders/serve/}
fi
record_cpus=${RECORD_CPUS:-2,3}
source_cpus=${SOURCE_CPUS:-4-9}
warmup=6 # after every camera's stream flows: the peers' start-up (ffmpeg probes for 5 s)

work=$(mktemp -d)
sim=
pids=()
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null
    [ ${#pids[@]} -gt 0 ] && kill -9 "${pids[@]}" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
source bench/common.sh
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
hz=$(getconf CLK_TCK)
monotonic_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }
# The processes' user + system ticks, and their resident kilobytes, summed.
ticks_of() { (cd /proc && cat "${@/%//stat}" 2>/dev/null) | awk '{ s += $14 + $15 } END { print s + 0 }'; }
rss_of() { (cd /proc && cat "${@/%//status}" 2>/dev/null) | awk '/^VmRSS:/ { s += $2 } END { print s + 0 }'; }

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vlnet-bench
stream=$cache/cam-1080p25-4M-gop50-60s.264
if [ ! -s "$stream" ]; then
    echo "== making the camera stream once: 1920x1080, 25 fps, 4 Mbit/s, key frame every 2 s, 60 s"
    mkdir -p "$cache"
    # Capped at 4 Mbit/s without filler data: a picture is one access unit in every recorder's
    # count.
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -pix_fmt yuv420p \
        -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 \
        -b:v 4M -maxrate 4M -bufsize 4M -bsf:v h264_metadata=aud=insert -f h264 "$stream.part"
    mv "$stream.part" "$stream"
fi

echo "== $(date -u '+%F %H:%M') UTC; load average $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors;" \
    "recorders on $record_cpus, the source on $source_cpus"
[ "$recorders" = timeline ] || echo "== ${seconds} s measured after ${warmup} s of warm-up, ${segment} s segments"

# One recorder for N cameras: prints a line of figures.
run_one() { # recorder n
    local recorder=$1 n=$2 dir=$work/rec i
    rm -rf "$dir" && mkdir -p "$dir"
    : >"$work/sent.log"
    "$devsim" --h264 "$stream" --size 1920x1080 --fps 25 --sent-log "$work/sent.log" >"$work/sim.log" 2>&1 &
    sim=$!
    taskset -a -p -c "$source_cpus" "$sim" >/dev/null
    local address=
    for _ in $(seq 100); do
        address=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/sim.log" | head -n 1 || true)
        [ -n "$address" ] && break
        sleep 0.05
    done
    [ -n "$address" ] || { echo "vlnet-devsim did not start" >&2; exit 1; }
    local url=rtsp://$address/1
    pids=()
    case $recorder in
    vlnet)
        taskset -c "$record_cpus" "$host" "$address" "$n" "$segment" "$dir" \
            >"$work/host.out" 2>"$work/host.err" &
        pids+=($!)
        ;;
    serve)
        {
            echo "listen = 127.0.0.1:0"
            echo "disk = $dir"
            echo "record = continuous"
            echo "segment-seconds = $segment"
            for i in $(seq "$n"); do
                printf '[camera cam%d]\naddress = %s\ntransport = tcp\n' "$i" "$address"
            done
        } >"$work/serve.conf"
        taskset -c "$record_cpus" "$vlnet" serve --config "$work/serve.conf" >"$work/serve.log" 2>&1 &
        pids+=($!)
        ;;
    floor | floor-*)
        local way=plain
        [ "$recorder" = floor ] || way=${recorder#floor-}
        taskset -c "$record_cpus" "$floor_tool" "$address" "$n" "$dir" "$way" 2>"$work/peer.err" &
        pids+=($!)
        ;;
    ffmpeg)
        for i in $(seq "$n"); do
            mkdir -p "$dir/cam$i"
            taskset -c "$record_cpus" ffmpeg -nostdin -loglevel error -rtsp_transport tcp -i "$url" \
                -map 0:v -c copy -f segment -segment_time "$segment" -segment_format mpegts \
                "$dir/cam$i/%04d.ts" 2>>"$work/peer.err" &
            pids+=($!)
        done
        ;;
    gst)
        for i in $(seq "$n"); do
            mkdir -p "$dir/cam$i"
            taskset -c "$record_cpus" gst-launch-1.0 -e -q rtspsrc "location=$url" protocols=tcp ! \
                rtph264depay ! h264parse ! splitmuxsink "max-size-time=${segment}000000000" \
                muxer-factory=mpegtsmux "location=$dir/cam$i/%04d.ts" >>"$work/peer.err" 2>&1 &
            pids+=($!)
        done
        ;;
    esac
    # Every camera's stream flows, then the warm-up.
    local flowing=0
    for _ in $(seq 600); do
        flowing=$(awk '{ c[$2] = 1 } END { print length(c) }' "$work/sent.log")
        [ "$flowing" -ge "$n" ] && break
        sleep 0.1
    done
    sleep "$warmup"
    local before sim_before
    before=$(ticks_of "${pids[@]}")
    sim_before=$(ticks_of "$sim")
    sleep "$seconds"
    local used sim_used rss
    used=$(($(ticks_of "${pids[@]}") - before))
    sim_used=$(($(ticks_of "$sim") - sim_before))
    rss=$(rss_of "${pids[@]}")
    local alive=0 pid
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
    # The source stops; the recorders read to the end of their connections.
    local stopped
    stopped=$(monotonic_ns)
    kill "$sim"
    wait "$sim" 2>/dev/null || true
    sim=
    if [ "$recorder" = vlnet ] || [[ "$recorder" == floor* ]]; then
        kill -TERM "${pids[0]}"
        wait "${pids[0]}" || true
    elif [ "$recorder" = serve ]; then
        # It does not end with its cameras: a few seconds to read what is in the sockets.
        sleep 5
        end_processes "${pids[0]}"
    else
        for _ in $(seq 300); do
            local running=0
            for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1 && break; done
            [ "$running" = 0 ] && break
            sleep 0.1
        done
        end_processes "${pids[@]}" # those that did not end by themselves (none, normally)
    fi
    pids=()
    # Due: one frame every 40 ms from a connection's first until the stop (the one due in the
    # last interval may still be on its way); sent: the frames whose last packet left.
    local due sent
    read -r due sent < <(awk -v stop="$stopped" '
        { if (!($2 in first)) first[$2] = $1; count[$2]++ }
        END { for (c in first) { d = int((stop - first[c]) / 40e6); due += d > count[c] ? d : count[c]; sent += count[c] }
              print due + 0, sent + 0 }' "$work/sent.log")
    local recorded files empty late=-
    if [ "$recorder" = vlnet ] || [ "$recorder" = serve ]; then
        local suffix=rec
        [ "$recorder" = serve ] && suffix=h264
        recorded=$(find "$dir" -name "*.$suffix" -print0 | xargs -0 -r -n 1 -P 4 "$vlnet" info |
            awk '/^pictures:/ { s += $2 } END { print s + 0 }')
        files=$(find "$dir" -name "*.$suffix" | wc -l)
        local camera_of='/(cam[0-9]+)/'
        [ "$recorder" = serve ] && camera_of='/([^/(]*)\('
        late=$(find "$dir" -name "*.$suffix" -print0 |
            xargs -0 /usr/bin/python3 bench/record_starts.py "$work/sent.log" "$camera_of")
        late=$(field "$late" late_frames)
    elif [[ "$recorder" == floor* ]]; then
        recorded=0 files=$n # bytes, not pictures
    else
        # One line a file: ffprobe lists the stream again under its MPEG-TS program. GStreamer's
        # later segments carry no parameter sets, which its decoder says of every one.
        recorded=$(find "$dir" -name '*.ts' -print0 | xargs -0 -r -n 1 -P 4 sh -c 'ffprobe -v fatal \
            -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
            "$0" | head -n 1' | awk '{ s += $1 } END { print s + 0 }')
        files=$(find "$dir" -name '*.ts' | wc -l)
    fi
    if [[ "$recorder" == floor* ]]; then
        empty=0
    elif [ "$recorder" = serve ]; then
        # The files' names carry the camera: CAMERA(HOST_PORT)_CHANNEL_TIME.h264.
        empty=$((n - $(find "$dir" -name '*.h264' -printf '%f\n' | sed 's/(.*//' | sort -u | wc -l)))
    else
        empty=$(for i in "$dir"/cam*; do [ -n "$(ls -A "$i")" ] || echo "$i"; done | wc -l)
    fi
    rm -rf "$dir"
    awk -v r="$recorder" -v n="$n" -v t="$used" -v st="$sim_used" -v hz="$hz" -v s="$seconds" \
        -v rss="$rss" -v due="$due" -v sent="$sent" -v rec="$recorded" -v files="$files" \
        -v empty="$empty" -v alive="$alive" -v late="$late" 'BEGIN {
        lost = due - rec; if (lost < 0 || r ~ /^floor/) lost = 0
        printf "%s cameras %d cpu_per_camera %.3f rss_mb_per_camera %.1f due %d sent %d recorded %d lost %d lost_before_recording %s files %d cameras_without_files %d alive %d source_cpu_per_camera %.3f\n",
               r, n, 100 * t / hz / s / n, rss / 1024 / n, due, sent, rec, lost, late, files,
               empty, alive, 100 * st / hz / s / n }'
    [ -s "$work/host.err" ] && grep -v '^recording$' "$work/host.err" >&2 || true
    [ -s "$work/host.out" ] && sed 's/^/    vlnet: /' "$work/host.out" && : >"$work/host.out"
    [ -s "$work/peer.err" ] && sort "$work/peer.err" | uniq -c | sort -rn | head -n 3 | sed 's/^/    peer said: /' && : >"$work/peer.err"
    : >"$work/host.err"
}

declare -A cpu
for n in $counts; do
    for recorder in $recorders; do
        [ "$recorder" != timeline ] || continue
        run_one "$recorder" "$n" >"$work/line" # not in a subshell: the trap knows its processes
        cat "$work/line"
        first=$(head -n 1 "$work/line")
        cpu[$recorder,$n]=$(field "$first" cpu_per_camera)
        lost=$(field "$first" lost)
        case $recorder in vlnet | serve) [ "$lost" != 0 ] && echo "    $recorder lost $lost frames at N = $n" ;; esac
    done
    for ours in vlnet serve; do
        [ -n "${cpu[$ours,$n]:-}" ] || continue
        for peer in ffmpeg gst floor; do
            [ -n "${cpu[$peer,$n]:-}" ] || continue
            awk -v a="${cpu[$ours,$n]}" -v b="${cpu[$peer,$n]}" -v o="$ours" -v p="$peer" -v n="$n" 'BEGIN {
                verdict = ""
                if (p == "ffmpeg") verdict = a <= b / 4 ? " (target at most 0.25: met)" : " (target at most 0.25: NOT met)"
                printf "N = %d: CPU per camera %s / %s = %.3f%s\n", n, o, p, (b > 0 ? a / b : 0), verdict }'
        done
        if [ -n "${cpu[floor,$n]:-}" ] && [ -n "${cpu[ffmpeg,$n]:-}" ]; then
            awk -v a="${cpu[$ours,$n]}" -v b="${cpu[ffmpeg,$n]}" -v f="${cpu[floor,$n]}" -v o="$ours" -v n="$n" 'BEGIN {
                printf "N = %d: above the floor, %s %.3f and ffmpeg %.3f per camera: ratio %.3f\n",
                       n, o, a - f, b - f, (b - f > 0 ? (a - f) / (b - f) : 0) }'
        fi
    done
done

if [[ " $recorders " == *" timeline "* ]]; then
    echo "== timeline: 16 cameras, $days days of one-minute segments; medians"
    mkdir -p "$work/timeline"
    "$timeline" "$work/timeline" 16 "$days"
    rm -rf "$work/timeline"
fi

# Sourced by the bench scripts: what they share. The caller sets `devsim` (the simulator's path)
# and `work` (its scratch folder) before using start_sim.

# The value after NAME in a line of "name value" pairs.
field() { awk -v name="$2" '{ for (i = 1; i < NF; ++i) if ($i == name) print $(i + 1) }' <<<"$1"; }

# The median of the numbers on standard input, one a line (blank lines skipped; the mean of the
# middle two for an even count; nothing for none).
median() { { grep . || true; } | sort -g | awk '{ v[NR] = $1 } END {
    if (NR) printf "%s\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# vlnet-devsim with these arguments, in the background: `sim` is its process, `address` the
# host:port it listens on once it does.
# A constant-rate H.264 stream with delimiters, a key frame every 2 s: size rate seconds out.
cbr() {
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$1:rate=25" -t "$3" -pix_fmt yuv420p \
        -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 50 -b:v "$2" -minrate "$2" \
        -maxrate "$2" -bufsize 2M -x264-params nal-hrd=cbr -bsf:v h264_metadata=aud=insert \
        -f h264 "$4"
}

start_sim() {
    "$devsim" "$@" >"$work/sim.log" 2>&1 &
    sim=$!
    for _ in $(seq 100); do
        address=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/sim.log" | head -n 1 || true)
        [ -n "$address" ] && return 0
        sleep 0.05
    done
    echo "vlnet-devsim did not start" >&2
    exit 1
}
stop_sim() { kill "$sim"; wait "$sim" 2>/dev/null || true; sim=; }

# Asked to end, and made to after 3 s (a player can hang on its way out).
end_processes() {
    kill "$@" 2>/dev/null || true
    local alive pid
    for _ in $(seq 30); do
        alive=0
        for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    kill -9 "$@" 2>/dev/null || true
    for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

# An Xvfb of its own on a free-looking display, with these arguments: `xvfb` is its process,
# DISPLAY points at it.
start_xvfb() {
    local display=:$((90 + RANDOM % 400))
    Xvfb "$display" "$@" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    export DISPLAY=$display
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X${display#:}" ] && break
        sleep 0.1
    done
    sleep 0.5
}

# The screen benches' stream, whose frames carry their number (modulo 1024) as bench/screen_watch
# reads it back from the screen: two rows of ten blocks along the top of the picture, each a
# sixteenth of its height; bit i of the number in column i of the top row, white for 1, and the
# same bits inverted in the row below.
#   numbered_stream OUT.264 [SIZE [RATE]]   25 fps, constant rate, key frame every 2 s, 40 s;
#                                           by default 1280x720 at 2 Mbit/s
numbered_stream() {
    local size=${2:-1280x720} rate=${3:-2M}
    local stamp="drawbox=x=0:y=0:w=iw:h=ih/8:color=black:t=fill" i
    for i in $(seq 0 9); do
        stamp="$stamp,drawbox=x=iw*$i/10:y=0:w=iw/10+1:h=ih/16:color=white:t=fill:enable='gt(bitand(n\,$((1 << i)))\,0)'"
        stamp="$stamp,drawbox=x=iw*$i/10:y=ih/16:w=iw/10+1:h=ih/16:color=white:t=fill:enable='eq(bitand(n\,$((1 << i)))\,0)'"
    done
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25" -t 40 -vf "$stamp" \
        -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 50 -b:v "$rate" \
        -minrate "$rate" -maxrate "$rate" -bufsize "$rate" -x264-params nal-hrd=cbr \
        -bsf:v h264_metadata=aud=insert -f h264 "$1"
}

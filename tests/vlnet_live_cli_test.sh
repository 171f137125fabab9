#!/usr/bin/env bash
# `vlnet live` against vlnet-devsim serving an ffmpeg-made stream and tone with Digest
# credentials: over TCP and UDP it plays, records a file that `vlnet info` reads (index, sound,
# length in tenths of a second), saves a snapshot
# and prints the state; a wrong password ends with the refusal and a non-zero exit; a closed
# port's attempts print their reason.
set -uo pipefail
vlnet=$1
devsim=$2
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$work"' EXIT
export VLNET_AUDIO_DEVICE=null

source "$(dirname "$0")/stream_fixtures.sh"
make_test_stream
make_test_tone
source "$(dirname "$0")/devsim_start.sh"
VLNET_DEVSIM_PASSWORD=s3cret start_devsim --h264 "$work/v.264" --alaw "$work/tone.alaw" \
    --size 320x240 --user admin
failures=0
expect() { # description, pattern, text
    if grep -qE "$2" <<<"$3"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (no \"$2\")"; echo "$3" | sed 's/^/    /'; failures=$((failures + 1))
    fi
}

# The recording and the snapshot are named without a folder: in the current one.
for transport in --tcp --udp; do
    flag=$transport
    [ "$transport" = --udp ] && flag=
    out=$(cd "$work" && VLNET_PASSWORD=s3cret "$vlnet" live "$device" $flag --user admin \
        --seconds 3 --notify --headless --record "live$transport.rec" \
        --snapshot "snap$transport.jpg" 2>&1)
    status=$?
    expect "$transport exit 0" "^stopped:" "$out$([ $status -eq 0 ] || echo ' exit '$status)"
    expect "$transport playing" "notification: link 0 \(playing\)" "$out"
    expect "$transport recording started, in words" "notification: recording started" "$out"
    expect "$transport pictures recorded" "^recorded into .*live$transport.rec: [1-9][0-9]* pictures" "$out"
    expect "$transport state and bit rate" "state 0 \(playing\), [1-9][0-9]* kbit/s, 320x240, H.264" "$out"
    expect "$transport snapshot" "snapshot saved" "$out"
    expect "$transport snapshot is a JPEG" "^ ff d8 ff" "$(od -An -tx1 -N3 "$work/snap$transport.jpg" 2>&1)"
    info=$("$vlnet" info "$work/live$transport.rec" 2>&1)
    expect "$transport recording indexed" "index: +[1-9][0-9]* points" "$info"
    # About three seconds were recorded, sound with them (whose records keep the device's own
    # time stamps: the length comes from the pictures').
    expect "$transport sound recorded" "audio: +G.711 A-law" "$info"
    expect "$transport duration in tenths" "duration: +[1-3]\.[0-9] s" "$info"
    expect "$transport pictures in the file" "pictures: +[1-9][0-9]*" "$info"
done
out=$(VLNET_AUDIO_DEVICE=vlnet_no_such_device "$vlnet" play "$work/live--tcp.rec" --headless 2>&1)
expect "no sound device, said" "s of sound played \(no sound device: \"vlnet_no_such_device\"" "$out"

# A file without voice records: its header still names a codec, `vlnet info` says none was kept.
"$vlnet" mkrec "$work/silent.rec" --h264 "$work/v.264" >/dev/null 2>&1
info=$("$vlnet" info "$work/silent.rec" 2>&1)
expect "no sound recorded" "audio: +none recorded" "$info"
expect "75 pictures at 25 a second last 3.0 s" "duration: +3\.0 s" "$info"
expect "75 pictures" "pictures: +75$" "$info"
out=$("$vlnet" play "$work/silent.rec" --headless 2>&1)
expect "no sound in the file, said" "0\.0 s of sound played \(the file holds no sound\)" "$out"

out=$(VLNET_PASSWORD=wrong "$vlnet" live "$device" --tcp --user admin --retries 0 --notify \
    --headless --seconds 20 2>&1)
status=$?
expect "wrong password refused" "link 6 \(the device refused" "$out"
expect "wrong password gives up with exit 1" "^given up" "$out$([ $status -eq 1 ] || echo ' exit '$status)"
# The password in the URL itself: the stream plays, and no output of the run shows it, also with
# the debug output on.
out=$(VLNET_DEBUG=1 VLNET_LOG_FILE="$work/vlnet.log" "$vlnet" live "rtsp://admin:s3cret@$device/1" \
    --tcp --seconds 2 --notify --headless 2>&1)
expect "credentials in the URL play" "notification: link 0 \(playing\)" "$out"
expect "the URL is shown with its password masked" "live rtsp://admin:\*\*\*@127" "$out"
if grep -q "s3cret" <<<"$out" || grep -qs "s3cret" "$work/vlnet.log"; then
    echo "FAILED: the password was shown"; failures=$((failures + 1))
fi
if grep -q "s3cret" "$work/sim.log"; then
    echo "FAILED: the simulator printed the password"; failures=$((failures + 1))
fi
# A closed port: each failed attempt and the giving up say why, on stderr.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
err=$("$vlnet" live "127.0.0.1:$closed" --tcp --headless --retries 1 --retry-interval 1 \
    --seconds 20 2>&1 >/dev/null)
expect "closed port: both attempts say why" \
    "^2$" "$(grep -c '^vlnet: attempt failed: connection refused$' <<<"$err")"
expect "closed port: giving up says why" "^vlnet: given up: connection refused$" "$err"
# Every verb answers --help with its own synopsis on stdout and exit 0, even where an address
# is expected (no name is looked up); without a verb, or with an unknown one, the list and exit 2.
for verb in info repair play mkrec live md alarm-stop video ptz events relay-query talk find; do
    status=0
    out=$("$vlnet" "$verb" --help 2>/dev/null) || status=$?
    expect "$verb --help" "^usage: vlnet $verb" "$out$([ $status -eq 0 ] || echo ' exit '$status)"
done
status=0
out=$("$vlnet" live 127.0.0.1 --tcp -h 2>/dev/null) || status=$?
expect "live ADDRESS -h" "^usage: vlnet live" "$out$([ $status -eq 0 ] || echo ' exit '$status)"
status=0
"$vlnet" nonsense >/dev/null 2>&1 || status=$?
expect "unknown verb exits 2" "^2$" "$status"

# A server that offers TCP alone answers the UDP SETUP with 461: without a transport option the
# tool goes on over TCP; with --udp it does not.
if [ -n "${3:-}" ]; then
    exec {gst}< <(exec /usr/bin/python3 "$3" --protocols tcp)
    gst_pid=$!
    read -r -t 20 line <&"$gst"
    gst_port=${line##*:}
    out=$("$vlnet" live "rtsp://127.0.0.1:$gst_port/cam" --headless --seconds 3 \
        --record "$work/fallback.rec" 2>&1)
    expect "461: said why" "^vlnet: UDP not offered, trying TCP: SETUP answered 461" "$out"
    expect "461: went on over TCP" "^live rtsp://127.0.0.1:$gst_port/cam over TCP$" "$out"
    expect "461: pictures shown over TCP" "^stopped: [1-9][0-9]* pictures shown" "$out"
    expect "461: the TCP stream was recorded" "index: +[1-9][0-9]* points" \
        "$("$vlnet" info "$work/fallback.rec" 2>&1)"
    status=0
    out=$("$vlnet" live "rtsp://127.0.0.1:$gst_port/cam" --udp --headless --retries 0 \
        --seconds 10 2>&1) || status=$?
    expect "--udp keeps UDP and gives up" "^vlnet: given up: SETUP answered 461" \
        "$out$([ $status -eq 1 ] || echo ' exit '$status)"
    kill "$gst_pid"

    # A stream with sound alone is recorded from its first voice packet and plays back.
    exec {gst}< <(exec /usr/bin/python3 "$3" --video none --audio pcma)
    gst_pid=$!
    read -r -t 20 line <&"$gst"
    gst_port=${line##*:}
    "$vlnet" live "rtsp://127.0.0.1:$gst_port/cam" --headless --seconds 4 \
        --record "$work/sound.rec" >/dev/null 2>&1
    kill "$gst_pid"
    info=$("$vlnet" info "$work/sound.rec" 2>&1)
    expect "sound only: no video" "video: +none" "$info"
    expect "sound only: the sound" "audio: +G.711 A-law" "$info"
    expect "sound only: indexed once a second" "index: +[3-5] points" "$info"
    expect "sound only: no picture size" "picture: +none" "$info"
    expect "sound only: length from the sound" "duration: +[3-4]\.[0-9] s" "$info"
    out=$(VLNET_AUDIO_DEVICE=null "$vlnet" play "$work/sound.rec" --headless --seconds 10 2>&1)
    expect "sound only: played to its end" "^end of file: 0 pictures shown, [3-4]\.[0-9] s of sound played" "$out"
    expect "sound only: the position moved" "position [1-4] / [3-4] s" "$out"
fi
[ "$failures" -eq 0 ]

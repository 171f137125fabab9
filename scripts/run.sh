#!/usr/bin/env bash
# The main job with the bundled defaults: installs what is missing, builds, makes a sample stream
# (an ffmpeg test pattern in H.264 with a G.711 tone), serves it from the camera simulator over
# RTSP, shows it live with `vlnet live` (recording it and saving a snapshot), then plays the
# recording back with `vlnet play`, printing what happens.
# Set SAMPLE_DIR to keep the sample files somewhere else than build/sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
echo "== build"
cmake --preset normal >/dev/null
cmake --build --preset normal -j "$(nproc)"
build=build/normal
vlnet=$build/tools/vlnet

sample=${SAMPLE_DIR:-build/sample}
mkdir -p "$sample"
echo "== sample stream: 8 s test pattern, H.264 (key frame every 2 s) and a 440 Hz tone in G.711"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 8 -pix_fmt yuv420p -c:v libx264 \
    -profile:v baseline -g 50 -keyint_min 50 -sc_threshold 0 -bsf:v h264_metadata=aud=insert \
    -f h264 "$sample/pattern.264"
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 8 -ar 8000 -ac 1 \
    -f alaw "$sample/tone.alaw"

echo "== a camera on loopback: vlnet-devsim streams the sample over RTSP"
"$build/tools/devsim/vlnet-devsim" --h264 "$sample/pattern.264" --size 640x480 --fps 25 \
    --alaw "$sample/tone.alaw" >"$sample/devsim.log" 2>&1 &
devsim=$!
trap 'kill "$devsim" 2>/dev/null || true' EXIT
address=
for _ in $(seq 50); do
    address=$(grep -o '127\.0\.0\.1:[0-9]*' "$sample/devsim.log" | head -n 1 || true)
    [ -n "$address" ] && break
    sleep 0.1
done
[ -n "$address" ] || { cat "$sample/devsim.log"; echo "vlnet-devsim did not start" >&2; exit 1; }

echo "== vlnet live $address: 8 s of the live stream (in a window when DISPLAY is set), recorded, one snapshot"
rm -f "$sample/live.rec" "$sample/live.jpg"
"$vlnet" live "$address" --seconds 8 --record "$sample/live.rec" --snapshot "$sample/live.jpg" --notify
echo "== vlnet info (the live recording)"
"$vlnet" info "$sample/live.rec"
echo "== vlnet play (headless: pictures are counted; sound goes to \$VLNET_AUDIO_DEVICE or ALSA's default)"
"$vlnet" play "$sample/live.rec" --notify
echo "== done: recording $sample/live.rec, snapshot $sample/live.jpg"

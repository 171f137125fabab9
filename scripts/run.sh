#!/usr/bin/env bash
# The main job with the bundled defaults: installs what is missing, builds, makes a short sample
# recording (an ffmpeg test pattern in H.264 with G.711 audio, written into a record file by the
# library's own recording code) and plays it with `vlnet play`, printing what happens.
# Set SAMPLE_DIR to keep the sample files somewhere else than build/sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
echo "== build"
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLNET_CLANG_TIDY=ON >/dev/null
cmake --build build/normal -j "$(nproc)"
vlnet=build/normal/tools/vlnet

sample=${SAMPLE_DIR:-build/sample}
mkdir -p "$sample"
echo "== sample stream: 8 s test pattern, H.264 (key frame every 2 s) and a 440 Hz tone in G.711"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 8 -pix_fmt yuv420p -c:v libx264 \
    -profile:v baseline -g 50 -keyint_min 50 -sc_threshold 0 -bsf:v h264_metadata=aud=insert \
    -f h264 "$sample/pattern.264"
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 8 -ar 8000 -ac 1 \
    -f alaw "$sample/tone.alaw"

echo "== record it"
"$vlnet" mkrec "$sample/sample.rec" --h264 "$sample/pattern.264" --alaw "$sample/tone.alaw" \
    --fps 25 --size 640x480
echo "== vlnet info"
"$vlnet" info "$sample/sample.rec"
echo "== vlnet play (headless: pictures are counted; sound goes to \$VLNET_AUDIO_DEVICE or ALSA's default)"
"$vlnet" play "$sample/sample.rec" --notify

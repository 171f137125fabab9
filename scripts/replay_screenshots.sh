#!/usr/bin/env bash
# The README's pictures of Replay playing a recording, in English and in Chinese, made under
# Xvfb from a recording made here: docs/images/replay_en.png and docs/images/replay_zh.png.
# Expects a normal build in build/normal (scripts/run.sh or scripts/test.sh make it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/normal
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

today=$(date +%Y-%m-%d)
folder="$work/disk/VL_Record/Normal/$today"
mkdir -p "$folder" "$work/disk/VL_Record/Alarm/$today"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=704x576:rate=25" -t 12 -c:v libx264 -g 25 \
    -bf 0 -pix_fmt yuv420p -bsf:v h264_metadata=aud=insert -f h264 "$work/s.264"
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 12 -ar 8000 -ac 1 \
    -f alaw "$work/s.alaw"
"$build/tools/vlnet" mkrec "$folder/gate(192.168.1.64_80)_1_093005.h264" --h264 "$work/s.264" \
    --alaw "$work/s.alaw" --fps 25 --size 704x576 >/dev/null
# A few more entries for the list.
for name in "gate(192.168.1.64_80)_1_101500" "yard(192.168.1.65_80)_2_080000" \
    "door(192.168.1.66_80)_3_120000"; do
    cp "$folder/gate(192.168.1.64_80)_1_093005.h264" "$folder/$name.h264"
done
cp "$folder/gate(192.168.1.64_80)_1_093005.h264" \
    "$work/disk/VL_Record/Alarm/$today/door(192.168.1.66_80)_3_121212.h264"

mkdir -p docs/images
for language in en zh; do
    flag=
    [ "$language" = zh ] && flag=--chinese
    VLNET_AUDIO_DEVICE=none xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$build/replay/replay-screenshot" --disk "$work/disk" $flag \
        --shot "docs/images/replay_$language.png" --play-seconds 4 >/dev/null
    echo "docs/images/replay_$language.png"
done

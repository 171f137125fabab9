#!/usr/bin/env bash
# Installs vl_h264_dec into a temporary prefix, builds the library's C example against it with
# nothing but `pkg-config vl_h264_dec`, and checks that the example's pictures are ffmpeg's.
#   h264dec_pkgconfig_test.sh BUILD_DIR EXAMPLE.c CC [EXTRA_CFLAGS]
set -euo pipefail
build=$1
example=$2
cc=$3
extra=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for component in h264dec h264dec_dev; do
    cmake --install "$build" --prefix "$work/prefix" --component "$component" >/dev/null
done
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $extra "$example" -o "$work/h264_to_yuv" \
    $(pkg-config --cflags --libs vl_h264_dec) -Wl,-rpath,"$(pkg-config --variable=libdir vl_h264_dec)"

ffmpeg -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -t 1 -c:v libx264 -bf 2 \
    -pix_fmt yuv420p -f h264 "$work/in.h264"
ffmpeg -loglevel error -threads 1 -i "$work/in.h264" -fps_mode passthrough -f rawvideo \
    -pix_fmt yuv420p "$work/ref.yuv"
"$work/h264_to_yuv" "$work/in.h264" "$work/out.yuv"

picture=$((352 * 288 * 3 / 2))
got=$(stat -c %s "$work/out.yuv")
want=$(stat -c %s "$work/ref.yuv")
if [ "$got" -eq 0 ] || [ $((got % picture)) -ne 0 ] || [ $((want - got)) -gt $((4 * picture)) ]; then
    echo "the example wrote $got bytes; ffmpeg decoded $want" >&2
    exit 1
fi
cmp -n "$got" "$work/out.yuv" "$work/ref.yuv"
echo "$((got / picture)) of $((want / picture)) pictures, equal to ffmpeg's"

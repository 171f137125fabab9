#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR), moves the staged tree elsewhere (the
# installed files must find their prefix from where they lie), and builds hosts against the
# moved files alone: one with pkg-config, one with find_package. Both play a record file made
# by the staged vlnet; the decoder library's example decodes a stream. Checks the versions agree:
# the header's, the SONAME's, pkg-config's, `vlnet --version`'s.
#   install_test.sh BUILD_DIR SOURCE_DIR CC [EXTRA_CFLAGS]
set -euo pipefail
build=$1
source=$2
cc=$3
extra=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/vlnet >/dev/null
mv "$work/stage/opt/vlnet" "$work/moved"
prefix=$work/moved
libdir=$(dirname "$(find "$prefix" -name 'libVLNetClientPlugins.so' | head -n 1)")
[ -d "$libdir" ] || fail "no libVLNetClientPlugins.so installed"
for f in bin/vlnet bin/vlnet-devsim bin/Replay bin/Config include/vlnet.h include/vl_h264_dec.h \
         share/man/man1/vlnet.1.gz share/man/man1/vlnet-devsim.1.gz \
         share/applications/vlnet-replay.desktop share/applications/vlnet-config.desktop; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done

major=$(sed -n 's/^#define VLNET_VERSION_MAJOR \([0-9]*\)$/\1/p' "$source/netclient/include/vlnet.h")
minor=$(sed -n 's/^#define VLNET_VERSION_MINOR \([0-9]*\)$/\1/p' "$source/netclient/include/vlnet.h")
patch=$(sed -n 's/^#define VLNET_VERSION_PATCH \([0-9]*\)$/\1/p' "$source/netclient/include/vlnet.h")
soname=$(readelf -d "$libdir/libVLNetClientPlugins.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libVLNetClientPlugins.so.$major" ] || fail "SONAME $soname, header major $major"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion VLNetClientPlugins)" = "$major.$minor.$patch" ] ||
    fail "pkg-config says $(pkg-config --modversion VLNetClientPlugins), header $major.$minor.$patch"
version=$(LD_LIBRARY_PATH=$libdir "$prefix/bin/vlnet" --version)
[ "$version" = "vlnet $major.$minor.$patch (library $major.$minor.$patch)" ] ||
    fail "vlnet --version says: $version"
zcat "$prefix/share/man/man1/vlnet.1.gz" | grep -q '^\.SS find$' || fail "the man page lacks find"

ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p \
    -c:v libx264 -g 25 -bsf:v h264_metadata=aud=insert -f h264 "$work/in.264"
LD_LIBRARY_PATH=$libdir "$prefix/bin/vlnet" mkrec "$work/in.rec" --h264 "$work/in.264" \
    --fps 25 --size 320x240 >/dev/null

echo "== pkg-config host"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $extra "$source/tests/install/play_record.c" \
    -o "$work/play_pc" $(pkg-config --cflags --libs VLNetClientPlugins) \
    -Wl,-rpath,"$(pkg-config --variable=libdir VLNetClientPlugins)"
VLNET_AUDIO_DEVICE=null "$work/play_pc" "$work/in.rec"

echo "== find_package host"
CC=$cc CFLAGS=$extra LDFLAGS=$extra cmake -S "$source/tests/install/cmake_host" -B "$work/host" \
    -DCMAKE_PREFIX_PATH="$prefix" -DH264_EXAMPLE="$source/h264dec/examples/h264_to_yuv.c" \
    >/dev/null
cmake --build "$work/host" >/dev/null
VLNET_AUDIO_DEVICE=null "$work/host/play_record" "$work/in.rec"
"$work/host/h264_to_yuv" "$work/in.264" "$work/out.yuv"
[ "$(stat -c %s "$work/out.yuv")" -ge $((320 * 240 * 3 / 2 * 40)) ] || fail "too few pictures decoded"
echo "installed files found from $prefix; both hosts played the record file"

#!/usr/bin/env bash
# Builds the page's software decoder (H.265 where the browser's WebCodecs has none, MPEG-4 Part 2
# always) from Debian's own FFmpeg source with Debian's emscripten: libavcodec with only the hevc
# and mpeg4 decoders and their parsers (no asm, no threads, no programs), linked with the
# project's glue (tools/serve/wasm/decoder_glue.c) into one ES module with the WebAssembly
# inside (SINGLE_FILE: no second fetch, and it loads in a worker).
#
# FFmpeg is built once per Debian version and recipe into a cache outside the clone
# ($VLNET_WASM_CACHE, default ~/.cache/vlnet-wasm): ffmpeg-VERSION-rREVISION/ holds its
# libraries, its .done file says they are complete; the revision goes up when the configure
# line changes. The module is linked again only when the glue or this recipe changed.
#   scripts/build-wasm-decoder.sh OUTPUT.js
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
output=${1:?usage: build-wasm-decoder.sh OUTPUT.js}
revision=1
glue=$here/tools/serve/wasm/decoder_glue.c
cache=${VLNET_WASM_CACHE:-$HOME/.cache/vlnet-wasm}
jobs=${VLNET_WASM_JOBS:-2}
# Debian's emscripten finds its node modules (acorn...) only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
command -v emcc >/dev/null || {
    echo "build-wasm-decoder: no emcc (scripts/install-deps.sh installs emscripten)" >&2
    exit 1
}
mkdir -p "$cache"
# Builds in other trees of this machine share the cache: one at a time.
exec 9>"$cache/.lock"
flock 9
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs deb-src entries: the system's own entries, typed deb-src, same keys.
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    entries=/etc/apt/sources.list.d/debian.sources
    [ -f "$entries" ] || { echo "build-wasm-decoder: no $entries to copy" >&2; exit 1; }
    sed 's/^Types: deb$/Types: deb-src/' "$entries" |
        $sudo tee /etc/apt/sources.list.d/vlnet-deb-src.sources >/dev/null
    $sudo apt-get update -qq
fi
version=$(apt-cache showsrc --only-source ffmpeg | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$version" ] || { echo "build-wasm-decoder: no source package ffmpeg" >&2; exit 1; }
build=$cache/ffmpeg-$version-r$revision
prefix=$build/prefix

if [ ! -f "$build/.done" ]; then
    started=$SECONDS
    echo "build-wasm-decoder: FFmpeg $version with emscripten (log: $build/build.log)"
    rm -rf "$build"
    mkdir -p "$build/download"
    (cd "$build/download" && apt-get source -qq --download-only "ffmpeg=$version" >/dev/null 2>&1) || true
    orig=$(find "$build/download" -maxdepth 1 -name 'ffmpeg_*.orig.tar.*' ! -name '*.asc' | head -n 1)
    [ -n "$orig" ] || { echo "build-wasm-decoder: cannot download ffmpeg $version" >&2; exit 1; }
    # Debian's patches touch the programs and the packaging, not these two decoders: the
    # upstream tarball alone.
    mkdir "$build/src"
    tar -xf "$orig" -C "$build/src" --strip-components=1
    rm -rf "$build/download"
    (
        cd "$build/src"
        ./configure --prefix="$prefix" --target-os=none --arch=x86_32 --enable-cross-compile \
            --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm \
            --disable-everything --disable-autodetect --disable-programs --disable-doc \
            --disable-network --disable-avdevice --disable-avformat --disable-avfilter \
            --disable-swresample --disable-swscale --disable-postproc \
            --disable-asm --disable-inline-asm --disable-pthreads --disable-w32threads \
            --disable-os2threads --disable-debug --disable-runtime-cpudetect \
            --enable-decoder=hevc,mpeg4 --enable-parser=hevc,mpeg4video --optflags=-O3
        make -j "$jobs"
        make install
    ) >"$build/build.log" 2>&1 || {
        echo "build-wasm-decoder: FFmpeg failed; the end of $build/build.log:" >&2
        tail -n 30 "$build/build.log" >&2
        exit 1
    }
    rm -rf "$build/src"
    touch "$build/.done"
    echo "build-wasm-decoder: FFmpeg built in $((SECONDS - started)) s"
fi

# The module, linked again when the glue, the recipe or FFmpeg changed.
key=$(cat "$0" "$glue" "$build/.done" | sha1sum | cut -c1-16)
module=$cache/vlnet-decoder-$key.js
if [ ! -f "$module" ]; then
    emcc -O3 -I"$prefix/include" "$glue" "$prefix/lib/libavcodec.a" "$prefix/lib/libavutil.a" \
        -o "$module.new.js" -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_ES6=1 \
        -sEXPORT_NAME=createDecoderModule -sENVIRONMENT=worker,web -sALLOW_MEMORY_GROWTH=1 \
        -sFILESYSTEM=0 -sEXPORTED_FUNCTIONS=_malloc,_free \
        -sEXPORTED_RUNTIME_METHODS=UTF8ToString
    mv "$module.new.js" "$module"
    find "$cache" -maxdepth 1 -name 'vlnet-decoder-*.js' ! -name "$(basename "$module")" -delete
fi
mkdir -p "$(dirname "$output")"
cmp -s "$module" "$output" 2>/dev/null || cp "$module" "$output"

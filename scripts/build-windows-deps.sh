#!/usr/bin/env bash
# Builds the Windows libraries the client needs from Debian's own source packages, with the
# mingw-w64 cross compilers: FFmpeg (the H.264, H.265, MPEG-4 and Motion JPEG decoders and their
# parsers, and libswscale; libavformat's MP4 muxer and libavcodec's AAC encoder for vlnet's
# export), OpenH264, libjpeg-turbo, nettle, spandsp with the libtiff it needs, OpenSSL for
# vlnet serve's TLS, SQLite for the recordings' catalog, and pugixml for the ONVIF client. No
# prebuilt binary is downloaded. MPEG-4 Part 2 is decoded by FFmpeg's decoder on Windows: XviD's
# sources are not on the mirror.
#
# Each package is built once per target and version into a cache outside the clone
# ($VLNET_WINDOWS_CACHE, default ~/.cache/vlnet-windows): TARGET/prefix holds what was built,
# TARGET/stamps/PACKAGE-VERSION[-rREVISION] says it is complete. A missing stamp rebuilds that
# package: a recipe's revision (the third word of its build line) goes up when the recipe
# changes. Boost (Beast and Asio) and nlohmann's JSON are headers alone, the same for every
# platform: the host's copies are linked into the prefix.
#   scripts/build-windows-deps.sh win32|win64 [--fetch]   (--fetch: only download and unpack)
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: build-windows-deps.sh win32|win64}
case $target in
win32) host=i686-w64-mingw32 ffarch=x86 h264arch=i386 cpu=i686 ;;
win64) host=x86_64-w64-mingw32 ffarch=x86_64 h264arch=x86_64 cpu=x86_64 ;;
*) echo "build-windows-deps: unknown target $target" >&2; exit 2 ;;
esac
fetch_only=0
[ "${2:-}" = "--fetch" ] && fetch_only=1
cache=${VLNET_WINDOWS_CACHE:-$HOME/.cache/vlnet-windows}
prefix=$cache/$target/prefix
stamps=$cache/$target/stamps
sources=$cache/sources
jobs=$(nproc)
mkdir -p "$prefix" "$stamps" "$sources"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs deb-src entries: the system's own entries, typed deb-src, same keys.
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    entries=/etc/apt/sources.list.d/debian.sources
    [ -f "$entries" ] || { echo "build-windows-deps: no $entries to copy" >&2; exit 1; }
    sed 's/^Types: deb$/Types: deb-src/' "$entries" |
        $sudo tee /etc/apt/sources.list.d/vlnet-deb-src.sources >/dev/null
    $sudo apt-get update -qq
fi

version_of() { apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1; }

# Unpacks the source package once (shared by both targets) and prints its folder. When the
# mirror has the upstream tarball but not Debian's part, the upstream tarball is unpacked alone
# (the build needs none of Debian's packaging).
unpack() {
    local package=$1 version=$2 dir=$sources/$1-$2 work=$sources/work-$1 orig
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir" "$work"
        mkdir -p "$work"
        (cd "$work" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1) || true
        if ! (cd "$work" && dpkg-source -x --no-check ./*.dsc src >/dev/null 2>&1); then
            orig=$(find "$work" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc' | head -n 1)
            [ -n "$orig" ] || { echo "build-windows-deps: cannot download $package" >&2; exit 1; }
            rm -rf "$work/src"
            mkdir "$work/src"
            tar -xf "$orig" -C "$work/src" --strip-components=1
        fi
        mv "$work/src" "$dir"
        rm -rf "$work"
        touch "$dir/.unpacked"
    fi
    echo "$dir"
}

# Runs the build function of a package in a fresh copy of its source, unless its stamp exists.
build() {
    local package=$1 step=$2 revision=${3:-} version source work stamp
    version=$(version_of "$package")
    [ -n "$version" ] || { echo "build-windows-deps: no source package $package" >&2; exit 1; }
    stamp=$stamps/$package-$version${revision:+-r$revision}
    if [ "$fetch_only" = 1 ]; then
        unpack "$package" "$version" >/dev/null
        return
    fi
    if [ -f "$stamp" ]; then
        return
    fi
    echo "== $target: $package $version"
    local started=$SECONDS
    source=$(unpack "$package" "$version")
    work=$cache/$target/build/$package
    rm -rf "$work"
    mkdir -p "$(dirname "$work")"
    cp -a "$source" "$work"
    (cd "$work" && "$step") >"$cache/$target/$package.log" 2>&1 || {
        echo "build-windows-deps: $target: $package $version failed ($step); the end of its log," \
            "$cache/$target/$package.log:" >&2
        tail -n 30 "$cache/$target/$package.log" >&2
        exit 1
    }
    touch "$stamp"
    echo "   built in $((SECONDS - started)) s"
}

autotools_env() {
    export CC=$host-gcc CXX=$host-g++ AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip
    export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
    export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
}

build_ffmpeg() {
    ./configure --prefix="$prefix" --arch="$ffarch" --target-os=mingw32 --cross-prefix="$host-" \
        --enable-shared --disable-static --disable-autodetect --disable-everything \
        --disable-programs --disable-doc --disable-network --disable-avdevice \
        --disable-avfilter --disable-swresample --disable-postproc \
        --disable-x86asm --enable-swscale --enable-avformat \
        --enable-decoder=h264,hevc,mpeg4,mjpeg --enable-parser=h264,hevc,mpeg4video,mjpeg \
        --enable-muxer=mp4 --enable-protocol=file --enable-encoder=aac
    make -j "$jobs"
    make install
}

build_openh264() {
    make -j "$jobs" OS=mingw_nt ARCH="$h264arch" USE_ASM=No CC="$host-gcc" CXX="$host-g++" \
        AR="$host-ar" PREFIX="$prefix" libraries
    make OS=mingw_nt ARCH="$h264arch" USE_ASM=No CC="$host-gcc" CXX="$host-g++" AR="$host-ar" \
        PREFIX="$prefix" install-shared
}

# A package built with CMake: its options follow.
cmake_build() {
    cmake -S . -B out -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$cpu" \
        -DCMAKE_C_COMPILER="$host-gcc" -DCMAKE_CXX_COMPILER="$host-g++" \
        -DCMAKE_RC_COMPILER="$host-windres" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build out -j "$jobs"
    cmake --install out
}

build_libjpeg_turbo() {
    cmake_build -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON -DENABLE_STATIC=OFF
}

build_nettle() {
    autotools_env
    ./configure --host="$host" --prefix="$prefix" --disable-public-key --disable-assembler \
        --disable-documentation --disable-static --enable-shared
    make -j "$jobs"
    make install
}

# libtiff only because spandsp's configure asks for it: the library alone, no codec.
build_tiff() {
    cmake_build -DBUILD_SHARED_LIBS=ON -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
        -Dtiff-docs=OFF -Dcxx=OFF -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
        -Dzstd=OFF -Dwebp=OFF -Dzlib=OFF -Dlibdeflate=OFF -Dpixarlog=OFF
}

build_spandsp() {
    autotools_env
    # Debian's patches touch configure.ac and Makefile.am, and the upstream configure then wants
    # the automake it was made with: regenerated with the installed autotools, the build is the
    # same whether the mirror has Debian's part of the source or only the upstream tarball.
    autoreconf -fi
    # A cross build cannot run configure's malloc probe, which then asks for a replacement that
    # the package does not have. The headers export their functions only when told that the
    # library itself is being built. The fax code calls gethostname without Winsock's header,
    # which a 32-bit link needs for the call's decorated name.
    CPPFLAGS="$CPPFLAGS -DLIBSPANDSP_EXPORTS -include winsock2.h" \
        ac_cv_func_malloc_0_nonnull=yes ac_cv_func_realloc_0_nonnull=yes \
        ./configure --host="$host" --prefix="$prefix" --disable-static --enable-shared
    make -j "$jobs"
    make install
}

# OpenSSL's libraries alone (no programs), without the old ciphers and the engines.
build_openssl() {
    local system=mingw64
    [ "$target" = win32 ] && system=mingw
    unset CC CXX
    ./Configure "$system" --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib \
        shared no-asm no-tests no-legacy no-engine no-dso no-comp no-srp no-idea \
        no-mdc2 no-rc5 no-whirlpool no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4
    make -j "$jobs" build_libs
    make install_dev
}

# SQLite as the one-file amalgamation that its own build makes from the source tree (with the
# host's compiler and tclsh), compiled for Windows into a static library: nothing to ship
# beside vlnet.exe. The options are Debian's that matter to the catalog.
build_sqlite3() {
    mkdir native
    (cd native && ../configure --disable-tcl >/dev/null && make sqlite3.c)
    local flags="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_SECURE_DELETE
        -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_OMIT_LOAD_EXTENSION"
    # shellcheck disable=SC2086
    "$host-gcc" $flags -c native/sqlite3.c -o sqlite3.o
    "$host-ar" rcs libsqlite3.a sqlite3.o
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
    cp native/sqlite3.h "$prefix/include/"
    cp libsqlite3.a "$prefix/lib/"
    local version
    version=$(cat VERSION)
    cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
}

# pugixml (the ONVIF client's XML) is one source file: compiled for Windows into a static
# library, as SQLite is.
build_pugixml() {
    "$host-g++" -O2 -std=c++17 -c src/pugixml.cpp -o pugixml.o
    "$host-ar" rcs libpugixml.a pugixml.o
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
    cp src/pugixml.hpp src/pugiconfig.hpp "$prefix/include/"
    cp libpugixml.a "$prefix/lib/"
    local version
    version=$(sed -n 's/^#[[:space:]]*define PUGIXML_VERSION \([0-9]*\).*/\1/p' src/pugixml.hpp)
    cat >"$prefix/lib/pkgconfig/pugixml.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: pugixml
Description: Light-weight C++ XML processing library
Version: $((version / 1000)).$((version % 1000 / 10))
Libs: -L\${libdir} -lpugixml
Cflags: -I\${includedir}
PC
}

# Links the host's header-only libraries into the prefix (no stamp: a link costs nothing).
link_headers() {
    local header
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    for header in boost nlohmann; do
        [ -d "/usr/include/$header" ] || {
            echo "build-windows-deps: /usr/include/$header is missing (scripts/install-deps.sh)" >&2
            exit 1
        }
        ln -sfn "/usr/include/$header" "$prefix/include/$header"
    done
    # nlohmann's CMake package finds its headers from where it lies: here, in the prefix.
    ln -sfn /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
}

[ "$fetch_only" = 1 ] || link_headers
build ffmpeg build_ffmpeg 2
build openh264 build_openh264
build libjpeg-turbo build_libjpeg_turbo
build nettle build_nettle
build tiff build_tiff
build spandsp build_spandsp
build openssl build_openssl
build sqlite3 build_sqlite3
build pugixml build_pugixml
echo "build-windows-deps: $target libraries in $prefix"

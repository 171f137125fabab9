#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Only packages that are missing are installed, so a prepared machine pays nothing.
#   --players    also the players the screen benches compare with (bench/screen.sh,
#                bench/views.sh): GStreamer's X11 sinks; the tests do not need them. (Debian 12's
#                VLC has no RTSP client, so it is not installed for them.)
#   --packaging  also what building and checking the Debian packages needs
#                (scripts/check-packages.sh)
#   --windows    also the Windows cross build and its tests (scripts/build-windows.sh): the
#                mingw-w64 compilers, the tools that build the libraries from Debian's sources,
#                GoogleTest's sources, wine64, and curl for the tests of vlnet.exe serve
#   --check      installs nothing: lists the missing packages, exits 1 when there are any
# A package counts as installed only in the machine's own architecture (or "all"): an i386 copy
# pulled in by wine does not serve the amd64 programs.
set -euo pipefail

packages=(
    # build
    cmake ninja-build ccache g++ pkg-config clang clang-tidy clang-format libclang-rt-14-dev
    # client library
    libopenh264-dev libavcodec-dev libswscale-dev libturbojpeg0-dev libxvidcore-dev
    libspandsp-dev libasound2-dev libx11-dev libxext-dev libxv-dev libcairo2-dev
    libxcb1-dev libxcb-shm0-dev libxcb-xv0-dev fonts-dejavu-core nettle-dev
    # programs
    qt6-base-dev qt6-l10n-tools fonts-wqy-microhei libavformat-dev libboost-dev libssl-dev
    nlohmann-json3-dev libsqlite3-dev libpugixml-dev
    # the page's WebAssembly decoder (scripts/build-wasm-decoder.sh: Debian's FFmpeg source)
    emscripten dpkg-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth ffmpeg python3-gi
    gir1.2-gst-rtsp-server-1.0 gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav chromium nodejs
    prometheus faketime sqlite3
    # the ONVIF device the tests build and serve (onvif_simple_server under lighttpd)
    lighttpd libtomcrypt-dev libjson-c-dev
    # the discovery's test: its network namespace, and make for the peer's WS-Discovery server
    iproute2 make
)
check=0
for option in "$@"; do
    case $option in
    --players) packages+=(gstreamer1.0-x) ;;
    --packaging) packages+=(dpkg-dev lintian desktop-file-utils man-db) ;;
    --windows)
        packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
            binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 dpkg-dev autoconf automake libtool
            googletest wine64 curl tcl) ;;
    --check) check=1 ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
    esac
done

native=$(dpkg --print-architecture)
installed() { # package: installed for this machine's architecture or for all
    dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null |
        grep -Eq "^($native|all) install ok installed$"
}
missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi
if [ "$check" -eq 1 ]; then
    echo "install-deps: missing ${missing[*]}"
    exit 1
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]/%/:$native}"

#!/usr/bin/env bash
# The Windows build: installs what is missing (the mingw-w64 compilers, wine64...), builds the
# libraries the client needs from Debian's sources into a cache outside the clone
# (scripts/build-windows-deps.sh), then the project with mingw-w64 into build-TARGET/:
# VLNetClientPlugins.dll with its import library, vl_h264_dec.dll, vlnet.exe and the tests, with
# the libraries they load beside them in build-TARGET/bin.
# The 32-bit build makes the libraries and vlnet.exe (the tests cannot run here).
#   scripts/build-windows.sh [win32] [win64]   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(win32 win64)
bash scripts/install-deps.sh --windows
for target in "${targets[@]}"; do
    case $target in
    win32 | win64) ;;
    *) echo "build-windows: unknown target $target" >&2; exit 2 ;;
    esac
    bash scripts/build-windows-deps.sh "$target"
    echo "== build $target"
    # The command-line tests take the simulator from the Linux build (scripts/test.sh).
    cmake -S . -B "build-$target" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/mingw-$target.cmake" \
        -DVLNET_LINUX_BUILD="$PWD/build/normal" >/dev/null
    cmake --build "build-$target" -j "$(nproc)"
    echo "   build-$target/bin: $(cd "build-$target/bin" && ls ./*.dll ./*.exe | wc -l) programs and libraries"
done

#!/usr/bin/env bash
# The Windows build's tests, after scripts/build-windows.sh (and the Linux build, whose simulator
# the command-line tests use): the export tables of both targets (objdump; nothing runs), then
# under wine64 the 64-bit test programs and the command-line tests, on an X display of their own
# for the windows. These machines run no 32-bit program, so the 32-bit build is checked by its
# export tables alone.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== test win32 (export tables)"
ctest --test-dir build-win32 -L exports --output-on-failure
echo "== test win64 (under wine64)"
export WINEDEBUG=-all
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true # the prefix, made once
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
    ctest --test-dir build-win64 -j "$(nproc)" --timeout 600 --output-on-failure

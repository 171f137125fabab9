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
# Its server and desktop (which has no display) are gone before the tests start theirs.
/usr/lib/wine/wineserver64 -w
# One wine program (cmd.exe waiting on its input) lives through the run: the wine server stops
# the moment its last program ends, and a test program starting just then lost its connection
# ("wine client error ... Connection reset by peer"). A second program run to its end makes sure
# the server and its desktop are up before the tests start. The server's helpers hold the
# waiting program's input open, so the run ends the way wine ends a session: the server is told
# to stop its programs (all of them are waiting ones by then) and is waited for.
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash -c '
    exec 3> >(/usr/lib/wine/wine64 cmd.exe >/dev/null 2>&1)
    /usr/lib/wine/wine64 cmd.exe /c exit >/dev/null 2>&1
    status=0
    ctest --test-dir build-win64 -j "$(nproc)" --timeout 600 --output-on-failure || status=$?
    exec 3>&-
    /usr/lib/wine/wineserver64 -k
    /usr/lib/wine/wineserver64 -w
    exit $status'

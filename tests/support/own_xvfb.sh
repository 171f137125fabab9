#!/usr/bin/env bash
# Runs a command on an X server of its own, with the screen given:
#   tests/support/own_xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
# Xvfb picks a free display itself and says which (-displayfd), so tests started at the same
# moment never share one: xvfb-run -a looks for a free number first and starts the server after,
# and under ctest -j two of them took the same display, one test drawing on the other's screen.
set -euo pipefail
screen=${1:?usage: own_xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]}
shift
work=$(mktemp -d)
mkfifo "$work/display"
# -displayfd writes the number once the server listens; the fifo hands it over.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
server=$!
stop() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT
display=""
read -r -t 30 display <"$work/display" || true
if [ -z "$display" ]; then
    echo "own_xvfb: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
status=0
DISPLAY=:$display "$@" || status=$?
exit $status

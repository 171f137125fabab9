#!/usr/bin/env bash
# The vlnet control verbs against vlnet-devsim: each works, and an unreachable device gives one
# clear error line and a non-zero exit.
set -uo pipefail
vlnet=$1
devsim=$2
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "$0")/devsim_start.sh"
start_devsim --event-every 1
failures=0
passes=0
check() { # description, expected output pattern, command...
    local what=$1 pattern=$2
    shift 2
    local out
    if out=$("$@" 2>&1) && grep -qE "$pattern" <<<"$out"; then
        echo "ok: $what"; passes=$((passes + 1))
    else
        echo "FAILED: $what"; echo "$out" | sed 's/^/    /'; failures=$((failures + 1))
    fi
}
check "md set" "region  2 on   10 20 300 400" "$vlnet" md set "$device" 2 10 20 300 400
check "md get" "region  2 on   10 20 300 400" "$vlnet" md get "$device"
check "md start" "motion detection started" "$vlnet" md start "$device"
check "md stop" "motion detection stopped" "$vlnet" md stop "$device"
check "alarm-stop" "alarm 3 stopped" "$vlnet" alarm-stop "$device" 3
check "video set" "video parameters 44 20 30" "$vlnet" video set "$device" 300 20 30
check "video get" "video parameters 44 20 30" "$vlnet" video get "$device"
check "ptz" "pan/tilt/zoom command 5 30 sent" "$vlnet" ptz "$device" 5 30
check "relay-query" "relay channel 7" env VLNET_PASSWORD=secret "$vlnet" relay-query "$device" 192.0.2.7 554 1 admin
check "events" "motion: regions 0x0001" "$vlnet" events "$device" --seconds 3
if grep -q "psw:secret" "$work/sim.log"; then
    echo "FAILED: the simulator printed a password"; failures=$((failures + 1))
else
    passes=$((passes + 1))
fi

# An unreachable device: one line on stderr, exit 1.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
out=$("$vlnet" md get "127.0.0.1:$closed" 2>&1)
status=$?
if [ "$status" -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "did not accept" <<<"$out"; then
    echo "ok: unreachable device"; passes=$((passes + 1))
else
    echo "FAILED: unreachable device (exit $status)"; echo "$out"; failures=$((failures + 1))
fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]

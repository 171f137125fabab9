#!/usr/bin/env bash
# vlnet discover against a real WS-Discovery server, the ONVIF peer's wsd_simple_server, both run
# in a network namespace of this test's own whose one interface is its loopback: the probe and
# the answers never leave it; then with a login against the ONVIF device itself
# (onvif_simple_server under lighttpd, tests/support/onvif_peer.py) in the same namespace. Needs
# root (ip netns); skipped with the reason otherwise.
#   vlnet_discover_cli_test.sh VLNET PEER_SOURCE WORK_FOLDER ONVIF_PEER_PY ONVIF_PEER_BUILD
set -euo pipefail
vlnet=$1
source_dir=$2
work=$3
onvif_peer=$4
onvif_build=$5 # where the harness builds the device, once for every test that uses it

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ ! -f "$source_dir/wsd_simple_server.c" ]; then
    fail "no ONVIF peer in $source_dir (set VLNET_PEERS)"
fi
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "SKIP: network namespaces need root and iproute2 (ip netns); not tried" >&2
    exit 77
fi

ns="vlnet-discover-$$-$RANDOM"
server_pid=""
device_pid=""
# Ends a process of ours by its id: asked first, killed if it has not ended within 2 s (the
# peer, stopped as it starts, may not end by itself).
stop() {
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 20); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    [ -z "$server_pid" ] || stop "$server_pid"
    [ -z "$device_pid" ] || stop "$device_pid"
    # Whatever else of ours still runs in the namespace, by its id, then the namespace.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do stop "$pid"; done
    ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
if ! ip netns add "$ns" 2>"$work.netns-error"; then
    echo "SKIP: cannot make a network namespace: $(cat "$work.netns-error")" >&2
    exit 77
fi
in_ns() { ip netns exec "$ns" "$@"; }
if ! in_ns true 2>"$work.netns-error"; then
    echo "SKIP: cannot enter a network namespace: $(cat "$work.netns-error")" >&2
    exit 77
fi
in_ns ip link set lo up
in_ns ip link set lo multicast on
in_ns ip route add 224.0.0.0/4 dev lo

# Nothing can go beyond the namespace and its loopback: it has no other interface.
links=$(in_ns ip -o link show | awk -F': ' '{print $2}')
[ "$links" = "lo" ] || fail "the namespace has other interfaces: $links"

# The peer, built from its own folder into ours (make's objects beside it, not in the source).
peer="$work/peer"
if [ ! -x "$peer/wsd_simple_server" ] || [ "$source_dir/wsd_simple_server.c" -nt "$peer/wsd_simple_server" ]; then
    mkdir -p "$peer/ezxml"
    make -s -C "$peer" -f "$source_dir/Makefile" VPATH="$source_dir" CC=gcc wsd_simple_server \
        >"$peer/build.log" 2>&1 || { cat "$peer/build.log" >&2; fail "the peer does not build"; }
fi

# The ONVIF device the discovery points at, its RTSP address carrying a user and password of
# its own (to be shown without them).
VLNET_ONVIF_PEER=$source_dir ip netns exec "$ns" python3 "$onvif_peer" serve \
    --build-dir "$onvif_build" --dir "$work/device" \
    --user admin --password s3cret --rtsp "rtsp://viewer:hidden@127.0.0.1:8554/live" \
    >"$work/device.out" 2>"$work/device.err" &
device_pid=$!
for _ in $(seq 600); do # the first run builds it
    grep -q '^READY ' "$work/device.out" 2>/dev/null && break
    kill -0 "$device_pid" 2>/dev/null || break
    sleep 0.1
done
device_url=$(awk '/^READY /{print $2}' "$work/device.out")
[ -n "$device_url" ] || { cat "$work/device.err" >&2; fail "the ONVIF device did not start"; }
port=$(sed -E 's|^http://127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$device_url")

# A name with a space, as a device sends it in its scope: percent-encoded. Started by ip itself
# (not through in_ns), so that $! is the server's own id.
ip netns exec "$ns" "$peer/wsd_simple_server" -i lo -x "http://%s:$port/onvif/device_service" \
    -m "Lobby%20Cam" -n "Acme-IPC" -p "$work/wsd.pid" -t "$source_dir/wsd_files" -f &
server_pid=$!
for _ in $(seq 50); do
    in_ns ss -Hlun 2>/dev/null | grep -q ':3702 ' && break
    sleep 0.1
done
in_ns ss -Hlun | grep -q ':3702 ' || fail "the peer does not listen on 3702"

out=""
for _ in 1 2 3; do # the peer joins the group just after it binds
    out=$(in_ns "$vlnet" discover --seconds 1)
    grep -q '^1 device answered' <<<"$out" && break
done
echo "$out"
grep -q '^1 device answered (probed on lo)$' <<<"$out" || fail "not exactly one device listed"
grep -q '^device:    urn:uuid:' <<<"$out" || fail "no endpoint id"
grep -q '^name:      Lobby Cam$' <<<"$out" || fail "no decoded name"
grep -q '^hardware:  Acme-IPC$' <<<"$out" || fail "no hardware"
grep -q '^address:   127.0.0.1$' <<<"$out" || fail "no address"
grep -q "^service:   http://127.0.0.1:$port/onvif/device_service\$" <<<"$out" ||
    fail "no service address"
grep -q '^types:     NetworkVideoTransmitter$' <<<"$out" || fail "no type"

grep -q '^profile' <<<"$out" && fail "profiles asked without --user"

# With the login: each profile and its RTSP address, without the user info the device put in.
out=$(VLNET_PASSWORD=s3cret in_ns "$vlnet" discover --seconds 1 --user admin)
echo "$out"
grep -q '^profile:   ' <<<"$out" || fail "no profile listed with the login"
grep -q '^rtsp:      rtsp://127.0.0.1:8554/live$' <<<"$out" || fail "no RTSP address"
grep -Eq 'hidden|viewer|s3cret' <<<"$out" && fail "a password or user info was printed"
# A wrong password: said for the device, which is still listed.
out=$(VLNET_PASSWORD=wrong in_ns "$vlnet" discover --seconds 1 --user admin)
echo "$out"
grep -q '^profiles:  credentials refused$' <<<"$out" || fail "a wrong password not refused"
grep -q '^name:      Lobby Cam$' <<<"$out" || fail "the refusing device not listed"
grep -q '^rtsp:' <<<"$out" && fail "an RTSP address listed without the login"

# The interface named alone; one that is not there is an error.
out=$(in_ns "$vlnet" discover --seconds 1 --interface lo)
grep -q '^1 device answered (probed on lo)$' <<<"$out" || fail "--interface lo: $out"
if err=$(in_ns "$vlnet" discover --seconds 1 --interface eth9 2>&1); then
    fail "--interface eth9 succeeded: $err"
fi
grep -q 'no interface eth9 is up with IPv4' <<<"$err" || fail "--interface eth9: $err"

# With the peer gone, nobody answers.
stop "$server_pid"; server_pid=""
out=$(in_ns "$vlnet" discover --seconds 1)
grep -q '^0 devices answered (probed on lo)$' <<<"$out" || fail "after the peer ended: $out"
echo "PASS"

# Sourced by the command-line tests: starts vlnet-devsim in the background with the given
# arguments (its output in $work/sim.log) and sets sim (its pid) and device (127.0.0.1:PORT)
# once it listens. Expects $devsim and $work.
start_devsim() {
    "$devsim" "$@" >"$work/sim.log" 2>&1 &
    sim=$!
    local port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^vlnet-devsim listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.log")
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "$port" ] || { echo "vlnet-devsim did not start"; cat "$work/sim.log"; exit 1; }
    device=127.0.0.1:$port
}

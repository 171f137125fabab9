#!/usr/bin/env bash
# Replay's start-up and its search, on this machine, under Xvfb:
#   start-up: from launching the dialog program (texts, VLNET_Startup, the dialog as Replay
#   builds it) to its window being on the screen; target under 1 s;
#   search: 10,000 record files in 100 date folders, listed by the dialog's search (the walk
#   and the 10,000 list rows) and by `vlnet find` (the walk and the printing); target under 1 s.
# Medians of $ROUNDS (default 5, odd) rounds. Expects a normal build in build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/normal
tool=$build/replay/replay-screenshot
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/common.sh # median
export VLNET_AUDIO_DEVICE=none

echo "== 10,000 files in 100 date folders"
python3 - "$work/disk" <<'PY'
import datetime, os, sys
root = sys.argv[1]
today = datetime.date.today()
for d in range(100):
    day = today - datetime.timedelta(days=d)
    folder = os.path.join(root, "VL_Record", "Normal", f"{day.year}-{day.month:02d}-{day.day:02d}")
    os.makedirs(folder)
    for n in range(100):
        open(os.path.join(folder, f"cam(192.168.1.{n % 8 + 60}_80)_{n % 8 + 1}_{n:04d}.h264"), "w").close()
PY
from=$(date -d "99 days ago" +%Y-%m-%d)
mkdir -p "$work/empty"

Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=:77
sleep 1

for round in $(seq "$rounds"); do
    start=$(date +%s%3N)
    shown=$("$tool" --disk "$work/empty" | awk '/^shown_epoch_ms/ {print $2}')
    echo $((shown - start)) >>"$work/startup"
    "$tool" --disk "$work/disk" --from "$from" | awk '/^search_ms/ {print $2, $4}' >>"$work/dialog"
    begin=$(date +%s%N)
    rows=$("$build/tools/vlnet" find --disk "$work/disk" --from "$from 00:00:00" \
        --to "$(date +%Y-%m-%d) 23:59:59" | wc -l)
    echo $((($(date +%s%N) - begin) / 1000000)) "$rows" >>"$work/find"
    echo "round $round: start-up $(tail -n 1 "$work/startup") ms, dialog search" \
        "$(tail -n 1 "$work/dialog" | awk '{print $1 " ms, " $2 " rows"}'), vlnet find" \
        "$(tail -n 1 "$work/find" | awk '{print $1 " ms, " $2 " lines"}')"
done
echo "median start-up to window shown: $(median <"$work/startup") ms (target < 1000)"
echo "median search of 10,000 files, dialog with its list: $(awk '{print $1}' "$work/dialog" | median) ms (target < 1000)"
echo "median search of 10,000 files, vlnet find: $(awk '{print $1}' "$work/find" | median) ms"

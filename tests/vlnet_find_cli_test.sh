#!/usr/bin/env bash
# `vlnet find` on a temporary disk tree: the six tab-separated columns, the filters, the disk
# range and the two refusals (exit status 2 with a message).
set -euo pipefail
vlnet=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

today=$(date +%Y-%m-%d)
for disk in d1 d2; do
    mkdir -p "$work/$disk/VL_Record/Normal/$today" "$work/$disk/Record/Alarm/$today"
done
touch "$work/d1/VL_Record/Normal/$today/cam(192.168.0.100_80)_3_a.h264"
touch "$work/d2/VL_Record/Normal/$today/cam(192.168.0.10_80)_5_a.h264"
touch "$work/d1/Record/Alarm/$today/cam(192.168.0.100_80)_3_b.h264"
touch "$work/d1/Record/Alarm/$today/no_channel.h264"

out=$("$vlnet" find --disk "$work/d1" --disk "$work/d2")
[ "$(wc -l <<<"$out")" -eq 3 ] || fail "three files expected: $out"
IFS=$'\t' read -r number path channel type created written <<<"$(head -n 1 <<<"$out")"
[ "$number" = 1 ] && [ "$channel" = 3 ] && [ "$type" = Normal ] || fail "first line: $out"
[ "$path" = "$work/d1/VL_Record/Normal/$today/cam(192.168.0.100_80)_3_a.h264" ] || fail "path $path"
[[ "$created" =~ ^[0-9]{8}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "created $created"
[[ "$written" == "$(date +%Y%m%d) "* ]] || fail "written $written"
[ "$(cut -f1,3,4 <<<"$out" | tr '\t\n' ' ')" = "1 3 Normal 2 5 Normal 3 3 Alarm " ] || fail "order: $out"

# Filters and the disk range.
[ "$("$vlnet" find --disk "$work/d1" --disk "$work/d2" --type alarm | cut -f3,4)" = $'3\tAlarm' ] ||
    fail "--type alarm"
[ "$("$vlnet" find --disk "$work/d1" --disk "$work/d2" --address 192.168.0.10 | cut -f3)" = 5 ] ||
    fail "--address is exact"
[ "$("$vlnet" find --disk "$work/d1" --disk "$work/d2" --channel 3 | wc -l)" -eq 2 ] || fail "--channel"
[ "$("$vlnet" find --disk "$work/d1" --disk "$work/d2" --start-disk 2 | cut -f3)" = 5 ] ||
    fail "--start-disk"
[ -z "$("$vlnet" find --disk "$work/d1" --from "2010-05-21 00:00:00" --to "2010-05-21 23:59:59")" ] ||
    fail "another day"

# The refusals.
refused() { # expected message, then the arguments
    local message=$1 status=0
    shift
    "$vlnet" find "$@" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "exit status $status for $*"
    grep -q "$message" "$work/err" || fail "message for $*: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "output for a refused search"
}
refused "start disk comes after the end disk" --disk "$work/d1" --disk "$work/d2" --start-disk 2 --end-disk 1
refused "start time is later than the end time" --disk "$work/d1" --from "2010-05-22 00:00:00" --to "2010-05-21 23:59:59"
refused "YYYY-MM-DD HH:MM:SS" --disk "$work/d1" --from "2010-05-22"
echo "vlnet find: all cases passed"

#!/usr/bin/env bash
# The export table of a Windows DLL, as objdump -p lists it, against what it must be:
#   - undecorated, exactly the names the Linux library exports (the same list file);
#   - exactly the names the header declares, decorated as its calling convention gives them
#     (scripts/exports_def.py): on 32-bit Windows _NAME@BYTES, except caller-clears exports;
#   - on 32-bit Windows, the names the documentation gives as examples, to the byte.
#   check_export_table.sh OBJDUMP DLL HEADER PREFIX win32|win64 EXPECTED_NAMES [EXAMPLE...]
set -euo pipefail
objdump=$1 dll=$2 header=$3 prefix=$4 target=$5 expected=$6
shift 6
root=$(cd "$(dirname "$0")/../.." && pwd)
actual=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
[ -n "$actual" ] || { echo "no export table in $dll" >&2; exit 1; }
failed=0
if ! diff <(sort -u "$expected") <(sed -E 's/^_(.*)@[0-9]+$/\1/' <<<"$actual" | sort -u); then
    echo "undecorated, the exports of $dll differ from $expected" >&2
    failed=1
fi
declared=$(python3 "$root/scripts/exports_def.py" "$header" "$target" --prefix "$prefix" --names)
if ! diff <(echo "$declared") <(echo "$actual"); then
    echo "the exports of $dll differ from what $header declares (< header, > DLL)" >&2
    failed=1
fi
for name in "$@"; do
    grep -qx -- "$name" <<<"$actual" || { echo "$dll does not export $name" >&2; failed=1; }
done
[ "$failed" -eq 0 ] && echo "$(wc -l <<<"$actual") exports as declared"
exit "$failed"

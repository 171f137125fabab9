#!/usr/bin/env bash
# Compares the dynamic symbols that a library defines with the list it is meant to export.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^$' | sort -u)
if ! diff <(sort -u "$expected") <(echo "$actual"); then
    echo "exports of $library differ from $expected (< expected only, > library only)" >&2
    exit 1
fi
echo "$(echo "$actual" | wc -l) exports as expected"

#!/usr/bin/env bash
# scripts/install-deps.sh judges a package installed only for the machine's own architecture (or
# "all"): a fake dpkg-query answers as a machine with foreign copies would.
#   install_deps_test.sh SOURCE_DIR
set -euo pipefail
script=$1/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/dpkg" <<'FAKE'
#!/bin/sh
echo amd64
FAKE
# Prints one line per installed copy of the package, as dpkg-query -W -f does; the copies of
# each package are listed in $FAKE_COPIES as "package:arch" words.
cat >"$work/dpkg-query" <<'FAKE'
#!/bin/bash
package=${*: -1}
found=1
for copy in $FAKE_COPIES; do
    if [ "${copy%%:*}" = "$package" ]; then
        echo "${copy#*:} install ok installed"
        found=0
    fi
done
exit $found
FAKE
chmod +x "$work/dpkg" "$work/dpkg-query"
# Every package the script asks for, present for amd64 except the ones a case changes.
all=$(sed -n '/^packages=(/,/^)/p' "$script" | grep -v '^ *#' | tr -d '()' | sed 's/packages=//')
base=""
for p in $all; do base="$base $p:amd64"; done

failures=0
check() { # name, expected status, expected text, extra copies, packages to drop
    local name=$1 want=$2 text=$3 extra=$4 drop=$5 copies="" out status
    for c in $base; do
        [ "${c%%:*}" = "$drop" ] || copies="$copies $c"
    done
    set +e
    out=$(PATH="$work:$PATH" FAKE_COPIES="$copies $extra" bash "$script" --check --players 2>&1)
    status=$?
    set -e
    if [ "$status" -ne "$want" ] || ! grep -q -- "$text" <<<"$out"; then
        echo "FAIL $name: status $status, output: $out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}
check "only an i386 copy counts as missing" 1 "missing gstreamer1.0-x" "gstreamer1.0-x:i386" ""
check "amd64 and i386 copies: present" 0 "all packages present" \
    "gstreamer1.0-x:i386 gstreamer1.0-x:amd64" ""
check "an arch-all package counts" 0 "all packages present" \
    "gstreamer1.0-x:amd64 fonts-dejavu-core:all" "fonts-dejavu-core"
check "no copy at all is missing" 1 "missing cmake" "gstreamer1.0-x:amd64" "cmake"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB in build/normal) and checks them as a user meets them:
# lintian shows no error (its warnings are printed), both menu entries pass
# desktop-file-validate, `apt-get install ./*.deb` installs them with their dependencies, the
# installed vlnet runs from /usr/bin, `man vlnet` shows the verbs, the service unit of
# `vlnet serve` passes systemd-analyze, and `apt-get remove` leaves none of their files behind. Installs into this machine's /usr: needs root or sudo.
#   scripts/check-packages.sh [OUT_DIR]   (the packages stay in OUT_DIR, default build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/build/packages}
bash scripts/install-deps.sh --packaging
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

echo "== build and package"
# The packages' files go under /usr, the libraries in the multiarch folder.
cmake --preset normal -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build --preset normal -j "$(nproc)" >/dev/null
rm -rf "$out"
mkdir -p "$out"
(cd build/normal && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls -1 "$out"

echo "== lintian"
# Warnings are printed and kept (the README says why each is); an error fails.
lintian --fail-on error --tag-display-limit 0 "$out"/*.deb

echo "== menu entries"
work=$(mktemp -d)
installed=()
cleanup() {
    [ ${#installed[@]} -eq 0 ] || $sudo apt-get remove -y -qq "${installed[@]}" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$work/tree"; done
for entry in "$work"/tree/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry"
    echo "$(basename "$entry"): valid"
done

echo "== install"
mapfile -t installed < <(for deb in "$out"/*.deb; do dpkg-deb -f "$deb" Package; done)
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$out"/*.deb >/dev/null
files=$(dpkg -L "${installed[@]}" | sort -u)
[ "$(command -v vlnet)" = /usr/bin/vlnet ] || { echo "vlnet is not /usr/bin/vlnet" >&2; exit 1; }
vlnet --version
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p \
    -c:v libx264 -g 25 -bsf:v h264_metadata=aud=insert -f h264 "$work/in.264"
vlnet mkrec "$work/in.rec" --h264 "$work/in.264" --fps 25 --size 320x240 >/dev/null
vlnet info "$work/in.rec"
verbs=$(MANPAGER=cat MANWIDTH=100 man vlnet 2>/dev/null)
for verb in info play live find talk; do
    grep -Eq "^ +vlnet $verb" <<<"$verbs" || { echo "man vlnet lacks the verb $verb" >&2; exit 1; }
done
echo "man vlnet: $(grep -c '^   [a-z-]*$' <<<"$verbs") verbs"
unit=/usr/lib/systemd/system/vlnet-serve.service
[ -f "$unit" ] || { echo "the package lacks $unit" >&2; exit 1; }
grep -q '^ExecStart=/usr/bin/vlnet serve ' "$unit" || { echo "$unit does not run /usr/bin/vlnet" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$unit"
fi
echo "vlnet-serve.service: verified"

echo "== remove"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${installed[@]}" >/dev/null
left=$(while read -r f; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done <<<"$files" || true)
installed=()
if [ -n "$left" ]; then
    echo "left behind after apt-get remove:" >&2
    echo "$left" >&2
    exit 1
fi
echo "packages removed, nothing left behind"

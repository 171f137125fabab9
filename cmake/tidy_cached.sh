#!/usr/bin/env bash
# clang-tidy as the build's co-compile (CXX_CLANG_TIDY), remembering its clean runs: a source
# whose preprocessed text, compile options, checks and clang-tidy are those of an earlier run
# without a finding is not checked again. The stamps are kept outside the clone, like ccache's
# compiles ($VLNET_TIDY_CACHE, default ~/.cache/vlnet-tidy), with the paths of the project and
# of the build folder (where the build runs this) made relative, so that a fresh clone anywhere
# checks only what changed.
#   tidy_cached.sh CLANG-TIDY [OPTION...] SOURCE -- COMPILER [ARGUMENT...]   (as CMake calls it)
set -uo pipefail
tidy=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    tidy+=("$1")
    shift
done
[ $# -gt 0 ] && shift # the --
compile=("$@")
source=${tidy[${#tidy[@]} - 1]}

# What the build generated (moc's sources, in the build folder) is not ours to check.
case $(cd "$(dirname "$source")" && pwd) in
"$PWD" | "$PWD"/*) exit 0 ;;
esac

# The .clang-tidy files that apply, as clang-tidy reads them: the nearest one and, while a file
# says InheritParentConfig, the next one up. The last is the project's root.
configs=()
root=$(cd "$(dirname "$source")" && pwd)
while :; do
    if [ -f "$root/.clang-tidy" ]; then
        configs+=("$root/.clang-tidy")
        grep -Eq '^InheritParentConfig:[[:space:]]*true' "$root/.clang-tidy" || break
    fi
    [ "$root" = / ] && break
    root=$(dirname "$root")
done
[ ${#configs[@]} -gt 0 ] && root=$(dirname "${configs[${#configs[@]} - 1]}")
# The compile as a preprocessor run: no object, no dependency file.
preprocess=()
skip=0
for argument in "${compile[@]}"; do
    if [ "$skip" = 1 ]; then
        skip=0
        continue
    fi
    case $argument in
    -o | -MF | -MT | -MQ) skip=1 ;;
    -c | -MD | -MMD) ;;
    *) preprocess+=("$argument") ;;
    esac
done

key=""
if [ ${#configs[@]} -gt 0 ] && text=$("${preprocess[@]}" -E -o - 2>/dev/null); then
    key=$({
        "${tidy[0]}" --version
        cat "${configs[@]}"
        printf '%s\n' "${tidy[@]:1}" "${compile[@]}" "$text"
    } | sed -e "s#$PWD#@build#g" -e "s#$root#@#g" | sha256sum)
    key=${key%% *}
fi
cache=${VLNET_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vlnet-tidy}
if [ -n "$key" ] && [ -f "$cache/$key" ]; then
    exit 0
fi
"${tidy[@]}" -- "${compile[@]}"
status=$?
if [ "$status" -eq 0 ] && [ -n "$key" ]; then
    mkdir -p "$cache" && touch "$cache/$key"
fi
exit "$status"

#!/usr/bin/env bash
# The libFuzzer targets of the parsers of outside input, built with clang.
#
#   scripts/fuzz.sh [SECONDS]        each target for SECONDS (default 30) from its corpus, as
#                                    many at a time as there are processors; new inputs go to a
#                                    temporary folder (CI's smoke run)
#   scripts/fuzz.sh --long RUNS [JOBS] [TARGET...]
#                                    each target (or those named) for RUNS executions spread over
#                                    JOBS processes (default 2); the grown corpus is merged,
#                                    minimised, back into fuzz/corpus; then the coverage report
#   scripts/fuzz.sh --coverage [TARGET...]
#                                    line coverage of each target's library code over its corpus
#                                    (llvm-cov), as a table
#
# A finding fails the run and is kept in build/fuzz (crash-*, leak-*, timeout-*; in the smoke
# run TARGET-crash-* and so on).
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS="record_reader_fuzz:record avi_walker_fuzz:avi record_frame_reader_fuzz:frames
    event_framing_fuzz:events relay_answer_fuzz:relay rtp_depacketizer_fuzz:rtp
    reorder_buffer_fuzz:reorder rtp_pipeline_fuzz:pipeline rtsp_answer_fuzz:rtsp
    rtsp_description_fuzz:description rtsp_conversation_fuzz:conversation
    stap_mpeg4_fuzz:stap_mpeg4 udp_stream_fuzz:udp_stream downlink_framing_fuzz:downlink
    talk_reply_fuzz:talk_reply h264dec_fuzz:h264dec h265_depacketizer_fuzz:h265
    serve_request_fuzz:serve_request onvif_soap_fuzz:onvif_soap
    discovery_answer_fuzz:discovery"

mode=smoke
if [ "${1:-}" = --long ]; then
    mode=long
    runs=${2:?--long takes a number of executions}
    jobs=${3:-2}
    shift $(($# >= 3 ? 3 : 2))
elif [ "${1:-}" = --coverage ]; then
    mode=coverage
    shift
else
    seconds=${1:-30}
    shift $(($# >= 1 ? 1 : 0))
fi
only=" $* "

selected() { # target name
    [ "$only" = "  " ] || [[ "$only" == *" $1 "* ]]
}

findings() {
    ls build/fuzz/*crash-* build/fuzz/*leak-* build/fuzz/*timeout-* >/dev/null 2>&1
}

# One target's smoke run, its output kept in build/fuzz/TARGET.log.
smoke() { # target, corpus
    local work
    work=$(mktemp -d)
    (cd build/fuzz && "./fuzz/$1" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix="$1-" "$work" "../../$2" >"$1.log" 2>&1) || true
    rm -rf "$work"
}

coverage() {
    cmake -S . -B build/fuzz-cov -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DVLNET_FUZZ=ON -DVLNET_FUZZ_COVERAGE=ON >/dev/null
    cmake --build build/fuzz-cov -j "$(nproc)" >/dev/null
    echo "| target | corpus inputs | lines covered | functions covered |"
    echo "|---|---|---|---|"
    for target in $TARGETS; do
        name=${target%%:*}
        selected "$name" || continue
        corpus=$PWD/fuzz/corpus/${target##*:}
        profile=$PWD/build/fuzz-cov/fuzz/$name
        rm -f "$profile".profraw
        (cd build/fuzz-cov/fuzz && LLVM_PROFILE_FILE="$profile.profraw" "./$name" -runs=0 \
            "$corpus" >/dev/null 2>&1)
        llvm-profdata merge -sparse "$profile.profraw" -o "$profile.profdata"
        # The library's own code only: not the target, not the system's headers.
        total=$(llvm-cov report "build/fuzz-cov/fuzz/$name" -instr-profile="$profile.profdata" \
            -ignore-filename-regex='(fuzz/|/usr/)' | awk '/^TOTAL/ {print $10, $7}')
        echo "| $name | $(ls "$corpus" | wc -l) | ${total%% *} | ${total##* } |"
    done
}

if [ "$mode" = coverage ]; then
    coverage
    exit 0
fi

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVLNET_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
rm -f build/fuzz/*crash-* build/fuzz/*leak-* build/fuzz/*timeout-*
if [ "$mode" = smoke ]; then
    # The targets side by side, one a processor: each still runs its whole time.
    ran=()
    for target in $TARGETS; do
        name=${target%%:*}
        selected "$name" || continue
        corpus=fuzz/corpus/${target##*:}
        mkdir -p "$corpus"
        while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
            wait -n || true
        done
        smoke "$name" "$corpus" &
        ran+=("$name")
    done
    wait
    for name in "${ran[@]}"; do
        echo "== fuzz $name for ${seconds}s"
        tail -n 3 "build/fuzz/$name.log"
        if ls build/fuzz/"$name"-crash-* build/fuzz/"$name"-leak-* \
            build/fuzz/"$name"-timeout-* >/dev/null 2>&1; then
            echo "fuzz: $name found a failing input (kept in build/fuzz)" >&2
            exit 1
        fi
    done
    exit 0
fi
for target in $TARGETS; do
    name=${target%%:*}
    selected "$name" || continue
    corpus=fuzz/corpus/${target##*:}
    mkdir -p "$corpus"
    work=$(mktemp -d)
    echo "== fuzz $name: $runs executions over $jobs processes"
    logs=$(mktemp -d)
    start=$(date +%s)
    (cd "$logs" && "$OLDPWD/build/fuzz/fuzz/$name" -runs=$((runs / jobs)) -jobs="$jobs" \
        -workers="$jobs" -print_final_stats=1 -artifact_prefix="$OLDPWD/build/fuzz/" \
        "$work" "$OLDPWD/$corpus" >/dev/null 2>&1) || true
    executed=$(cat "$logs"/fuzz-*.log | awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}')
    echo "$name executions: $executed in $(($(date +%s) - start)) s"
    rm -rf "$logs"
    if ! findings; then
        # The grown corpus, minimised, becomes the seed corpus of every later run.
        merged=$(mktemp -d)
        # A merge that fails or keeps nothing leaves the corpus as it was.
        if (cd build/fuzz && "./fuzz/$name" -merge=1 "$merged" "../../$corpus" "$work" \
            >/dev/null 2>&1) && [ -n "$(ls -A "$merged")" ]; then
            rm -rf "$corpus"
            mkdir -p "$corpus"
            cp "$merged"/* "$corpus"/
        fi
        rm -rf "$merged"
        echo "$name corpus: $(ls "$corpus" | wc -l) inputs"
    fi
    rm -rf "$work"
    if findings; then
        echo "fuzz: $name found a failing input (kept in build/fuzz)" >&2
        exit 1
    fi
done
coverage

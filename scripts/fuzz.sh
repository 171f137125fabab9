#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 30 s) on its seed
# corpus. New inputs go to a temporary folder; a finding fails the run and is kept in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$(nproc)"
rm -f build/fuzz/crash-* build/fuzz/leak-* build/fuzz/timeout-*
for target in record_reader_fuzz:record avi_walker_fuzz:avi event_framing_fuzz:events \
    relay_answer_fuzz:relay rtp_depacketizer_fuzz:rtp reorder_buffer_fuzz:reorder \
    rtsp_answer_fuzz:rtsp rtsp_description_fuzz:description rtsp_conversation_fuzz:conversation \
    stap_mpeg4_fuzz:stap_mpeg4 udp_stream_fuzz:udp_stream downlink_framing_fuzz:downlink; do
    name=${target%%:*}
    corpus=fuzz/corpus/${target##*:}
    work=$(mktemp -d)
    echo "== fuzz $name for ${seconds}s"
    (cd build/fuzz && "./$name" -max_total_time="$seconds" -print_final_stats=0 "$work" "../../$corpus" \
        2>&1 | tail -n 3)
    rm -rf "$work"
    if ls build/fuzz/crash-* build/fuzz/leak-* build/fuzz/timeout-* >/dev/null 2>&1; then
        echo "fuzz: $name found a failing input (kept in build/fuzz)" >&2
        exit 1
    fi
done

# Sourced by the command-line tests: the stream and tone they play, made by ffmpeg into $work
# (v.264: 3 s of 320x240 H.264 at 25 pictures a second, a key picture a second, access unit
# delimiters; tone.alaw: 3 s of 440 Hz as 8 kHz A-law). Exits the test when ffmpeg fails.
make_test_stream() {
    ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 3 -pix_fmt yuv420p \
        -c:v libx264 -profile:v baseline -g 25 -bsf:v h264_metadata=aud=insert -f h264 \
        "$work/v.264" || { echo "ffmpeg failed"; exit 1; }
}
make_test_tone() {
    ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 3 -ac 1 \
        -f alaw "$work/tone.alaw" || { echo "ffmpeg failed"; exit 1; }
}

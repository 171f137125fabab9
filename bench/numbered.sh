# Sourced by bench/screen.sh and bench/views.sh: the bench stream whose frames carry their number
# (modulo 1024), as bench/screen_watch reads it back from the screen: two rows of ten blocks
# along the top of the picture, each a sixteenth of its height; bit i of the number in column i
# of the top row, white for 1, and the same bits inverted in the row below.
#   numbered_stream OUT.264      720p, 25 fps, 2 Mbit/s constant rate, key frame every 2 s, 40 s
numbered_stream() {
    local stamp="drawbox=x=0:y=0:w=iw:h=ih/8:color=black:t=fill" i
    for i in $(seq 0 9); do
        stamp="$stamp,drawbox=x=iw*$i/10:y=0:w=iw/10+1:h=ih/16:color=white:t=fill:enable='gt(bitand(n\,$((1 << i)))\,0)'"
        stamp="$stamp,drawbox=x=iw*$i/10:y=ih/16:w=iw/10+1:h=ih/16:color=white:t=fill:enable='eq(bitand(n\,$((1 << i)))\,0)'"
    done
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 40 -vf "$stamp" \
        -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 50 -b:v 2M \
        -minrate 2M -maxrate 2M -bufsize 2M -x264-params nal-hrd=cbr \
        -bsf:v h264_metadata=aud=insert -f h264 "$1"
}

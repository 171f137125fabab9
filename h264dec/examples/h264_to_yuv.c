/* Decodes an H.264 byte-stream file into raw planar YUV 4:2:0 (I420) through vl_h264_dec.
 *   h264_to_yuv IN.h264 OUT.yuv
 * Prints the number of pictures and their size. */
#include <vl_h264_dec.h>

#include <stdio.h>

/* Goes row by row because a stride may be larger than the width, and the padding must not reach
   the file. A 1280x720 picture gives 720 rows of 1280 bytes, then twice 360 rows of 640, 1382400
   bytes in all. */
static void WritePicture(const H264DecodedFrame *picture, FILE *out) {
    int row;
    for (row = 0; row < picture->height; ++row) {
        fwrite(picture->y + (size_t)row * (size_t)picture->yStride, 1, (size_t)picture->width, out);
    }
    for (row = 0; row < picture->height / 2; ++row) {
        fwrite(picture->u + (size_t)row * (size_t)picture->uvStride, 1, (size_t)picture->width / 2,
               out);
    }
    for (row = 0; row < picture->height / 2; ++row) {
        fwrite(picture->v + (size_t)row * (size_t)picture->uvStride, 1, (size_t)picture->width / 2,
               out);
    }
}

int main(int argc, char **argv) {
    FILE *in;
    FILE *out;
    void *decoder;
    unsigned char chunk[4096];
    size_t got;
    long pictures = 0;
    /* Zeroed because a call without a picture leaves the record untouched: a stream that gives
       none is then reported as 0x0. */
    H264DecodedFrame picture = {0};

    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.h264 OUT.yuv\n", argv[0]);
        return 2;
    }
    in = fopen(argv[1], "rb");
    out = fopen(argv[2], "wb");
    if (in == NULL || out == NULL) {
        fprintf(stderr, "cannot open %s\n", in == NULL ? argv[1] : argv[2]);
        return 1;
    }
    VL_H264_DEC_InitalLib();
    decoder = VL_H264_DEC_Create();
    if (decoder == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) {
        /* One call gives at most one picture; calls without data take the rest. */
        int result = VL_H264_DEC_DecFrame(decoder, chunk, (int32_t)got, &picture, 0);
        /* Each picture is written before the next call, which ends the life of its planes.
           Draining here also keeps undecoded bytes from piling up in the handle. */
        while (result == VL_H264_DEC_OK) {
            WritePicture(&picture, out);
            ++pictures;
            result = VL_H264_DEC_DecFrame(decoder, NULL, 0, &picture, 0);
        }
    }
    VL_H264_DEC_Release(decoder);
    VL_H264_DEC_CloseLib();
    fclose(in);
    /* Buffered output may reach the disk only now, so a full disk can first show up in this
       result. */
    if (fclose(out) != 0) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%ld pictures of %dx%d\n", pictures, picture.width, picture.height);
    return 0;
}

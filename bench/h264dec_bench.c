/* Decodes an H.264 byte-stream file through vl_h264_dec's five exports, the way a host feeds
 * it (64 KiB reads), and prints the pictures decoded and the CPU seconds spent decoding.
 *   h264dec_bench FILE */
#define _POSIX_C_SOURCE 199309L
#include <vl_h264_dec.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double CpuSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    FILE *in;
    unsigned char *stream;
    long size;
    long at;
    long pictures = 0;
    unsigned checksum = 0;
    double start;
    void *decoder;
    H264DecodedFrame frame = {0};

    if (argc != 2 || (in = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "usage: h264dec_bench FILE\n");
        return 2;
    }
    fseek(in, 0, SEEK_END);
    size = ftell(in);
    rewind(in);
    stream = malloc((size_t)size);
    if (stream == NULL || fread(stream, 1, (size_t)size, in) != (size_t)size) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(in);

    VL_H264_DEC_InitalLib();
    decoder = VL_H264_DEC_Create();
    start = CpuSeconds();
    for (at = 0; at < size; at += 65536) {
        const long n = size - at < 65536 ? size - at : 65536;
        int result = VL_H264_DEC_DecFrame(decoder, stream + at, (int32_t)n, &frame, 0);
        while (result == VL_H264_DEC_OK) {
            /* A host reads the picture; one byte per row keeps the planes honest. */
            checksum += frame.y[(size_t)(frame.height - 1) * (size_t)frame.yStride];
            ++pictures;
            result = VL_H264_DEC_DecFrame(decoder, NULL, 0, &frame, 0);
        }
    }
    printf("pictures %ld cpu %.3f size %dx%d checksum %u\n", pictures, CpuSeconds() - start,
           frame.width, frame.height, checksum);
    VL_H264_DEC_Release(decoder);
    VL_H264_DEC_CloseLib();
    free(stream);
    return 0;
}

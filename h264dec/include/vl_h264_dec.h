/* vl_h264_dec: decodes an H.264 byte stream (Annex B) into planar YUV 4:2:0 pictures.
 *
 * Calling order: VL_H264_DEC_InitalLib once, then for each stream VL_H264_DEC_Create, any
 * number of VL_H264_DEC_DecFrame and VL_H264_DEC_Release; VL_H264_DEC_CloseLib at the end.
 * One handle is used by one thread at a time; different handles may decode in parallel (each
 * decodes on its caller's thread alone). The library writes no messages.
 *
 * Compiles as C99 and as C++. Link with -lvl_h264_dec (pkg-config: vl_h264_dec).
 */
#ifndef VL_H264_DEC_H
#define VL_H264_DEC_H

#include <stdint.h>

/* 32-bit Windows: the standard calling convention, exported under decorated names. */
#if defined(_WIN32) && !defined(_WIN64)
#define VL_H264_DEC_CALL __stdcall
#else
#define VL_H264_DEC_CALL
#endif

#if defined(_WIN32)
#if defined(VL_H264_DEC_BUILDING)
#define VL_H264_DEC_API /* the library's module-definition file is its export table */
#else
#define VL_H264_DEC_API __declspec(dllimport)
#endif
#else
#define VL_H264_DEC_API __attribute__((visibility("default")))
#endif

/* The interface this header declares; the major number is the shared library's SONAME
 * version. */
#define VL_H264_DEC_VERSION_MAJOR 1
#define VL_H264_DEC_VERSION_MINOR 0
#define VL_H264_DEC_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* One decoded picture. The planes belong to the decoder handle and stay valid until the next
 * VL_H264_DEC_DecFrame or VL_H264_DEC_Release on that handle.
 *
 * Layout: three plane pointers followed by four 32-bit integers, so the record follows the
 * platform's pointer size: 40 bytes on 64-bit systems (y at 0, u at 8, v at 16, width at 24,
 * height at 28, yStride at 32, uvStride at 36), 28 bytes of seven 32-bit fields on 32-bit ones. */
typedef struct H264DecodedFrame {
    unsigned char *y; /* luma plane */
    unsigned char *u; /* Cb plane, half width and half height; 0 when there is none */
    unsigned char *v; /* Cr plane; 0 when there is none */
    int32_t width;    /* pixels */
    int32_t height;   /* pixels */
    int32_t yStride;  /* bytes from one luma row to the next */
    int32_t uvStride; /* bytes from one chroma row to the next; 0 without chroma planes */
} H264DecodedFrame;

/* Results of VL_H264_DEC_DecFrame. */
#define VL_H264_DEC_OK 0                /* a picture was written into the output record */
#define VL_H264_DEC_NO_PICTURE (-1)     /* no picture (yet), a bad argument or a null handle */
#define VL_H264_DEC_NO_STREAM_INFO (-2) /* a picture whose size or format cannot be described */
#define VL_H264_DEC_NO_PLANES (-999)    /* the decoder gave a picture without planes */

/* Prepares the library; returns 1. Call once before any decoder is created. */
VL_H264_DEC_API int VL_H264_DEC_CALL VL_H264_DEC_InitalLib(void);

/* Ends the use of the library. Does nothing today. */
VL_H264_DEC_API void VL_H264_DEC_CALL VL_H264_DEC_CloseLib(void);

/* A new decoder handle; null only when memory runs out. A handle whose decoder could not be
 * prepared is still returned, and decoding with it gives VL_H264_DEC_NO_PICTURE. */
VL_H264_DEC_API void *VL_H264_DEC_CALL VL_H264_DEC_Create(void);

/* Takes `length` bytes of the stream and writes the next picture into `output`.
 *
 * Feed the stream in order, one access unit per call or in pieces of any size. A picture comes
 * out one call after the access unit that completes it (the stream is split where the next
 * unit begins), and later still when the stream reorders pictures; pictures come out in display
 * order. Each call gives at most one picture: when `data` completes more than one, the rest
 * come out on the following calls (a call with `length` 0 takes the next one without new data).
 * `output` is left untouched unless the result is VL_H264_DEC_OK. `reserved` is ignored. */
VL_H264_DEC_API int VL_H264_DEC_CALL VL_H264_DEC_DecFrame(void *handle, const unsigned char *data, int32_t length,
                                         H264DecodedFrame *output, int32_t reserved);

/* Frees a handle and its pictures; nothing for a null handle. */
VL_H264_DEC_API void VL_H264_DEC_CALL VL_H264_DEC_Release(void *handle);

#ifdef __cplusplus
}
#endif

#endif /* VL_H264_DEC_H */

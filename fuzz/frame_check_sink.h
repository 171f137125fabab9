// The frame sink of the depacketiser fuzz targets: every frame must lie inside the buffer (with
// its headroom in front), its type must fit four bits' worth of NAL types and agree with its
// key-point flag, and every stated picture size must be a sane one.
#pragma once

#include "net/rtp_depacketizer.h"

#include <cstdlib>
#include <cstring>

struct FrameCheckSink : vlnet::VideoFrameSink {
    size_t capacity = 0;

    void OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint,
                 bool /*recovering*/, uint32_t /*rtpTimestamp*/) override {
        if (length == 0 || length > capacity || frameType > 31 ||
            keyPoint != (frameType == 0 || frameType == 7)) {
            std::abort();
        }
        // Touch both ends so the sanitizer sees any frame reaching outside the buffer.
        std::memset(data - kHeadroom, 0, kHeadroom);
        volatile uint8_t last = data[length - 1];
        (void)last;
    }
    void OnKeyPoint() override {}
    void OnPictureSize(uint32_t width, uint32_t height) override {
        if (width == 0 || height == 0 || width > 8192 || height > 8192) {
            std::abort();
        }
    }
};

#include "snapshot.h"

#include "media/jpeg_encoder.h"
#include "platform/create_full_path.h"
#include "platform/debug_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vlnet {

int32_t SnapshotTaker::Request(const char *path) {
    if (path == nullptr || std::strlen(path) >= sizeof path_ || !CreateFullPath(path)) {
        return 0;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    std::memcpy(path_, path, std::strlen(path) + 1);
    pending_ = 1;
    return 1;
}

void SnapshotTaker::WriteFile(const uint8_t *bytes, size_t length) {
    FILE *file = std::fopen(path_, "wb");
    if (file == nullptr) {
        DebugOutput("snapshot file cannot be created\n");
        return;
    }
    if (std::fwrite(bytes, 1, length, file) != length) {
        DebugOutput("snapshot file cannot be written\n");
    }
    std::fclose(file);
}

void SnapshotTaker::Serve(const Picture &picture, std::span<const uint8_t> frame) {
    if (!Pending()) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    pending_ = 0;
    if (!frame.empty()) {
        WriteFile(frame.data(), frame.size());
        return;
    }
    // The encoder reads chroma at half the luma stride and writes full-range JPEG (JFIF): repack
    // when the decoder's rows differ, and stretch a limited-range picture to full range so the
    // snapshot looks as the window shows it.
    const Picture *source = &picture;
    Picture packed{};
    std::vector<uint8_t> planes;
    if (!picture.fullRange || picture.uvStride * 2 != picture.yStride ||
        picture.yStride % 2 != 0) {
        std::array<uint8_t, 256> luma{};
        std::array<uint8_t, 256> chroma{};
        for (int i = 0; i < 256; ++i) {
            if (picture.fullRange) {
                luma[i] = chroma[i] = static_cast<uint8_t>(i);
                continue;
            }
            luma[i] = static_cast<uint8_t>(std::clamp(std::lround((i - 16) * 255.0 / 219.0), 0L, 255L));
            chroma[i] = static_cast<uint8_t>(
                std::clamp(std::lround((i - 128) * 255.0 / 224.0 + 128.0), 0L, 255L));
        }
        const auto w = static_cast<size_t>(picture.width);
        const auto h = static_cast<size_t>(picture.height);
        const size_t cw = (w + 1) / 2; // chroma columns, also for an odd width
        const size_t ch = (h + 1) / 2;
        planes.resize(2 * cw * h + 2 * cw * ch);
        uint8_t *y = planes.data();
        uint8_t *u = y + 2 * cw * h;
        uint8_t *v = u + cw * ch;
        for (size_t row = 0; row < h; ++row) {
            const uint8_t *from = picture.y + row * static_cast<size_t>(picture.yStride);
            uint8_t *to = y + row * 2 * cw;
            for (size_t col = 0; col < w; ++col) {
                to[col] = luma[from[col]];
            }
        }
        for (size_t row = 0; row < ch; ++row) {
            const size_t from = row * static_cast<size_t>(picture.uvStride);
            for (size_t col = 0; col < cw; ++col) {
                u[row * cw + col] = chroma[picture.u[from + col]];
                v[row * cw + col] = chroma[picture.v[from + col]];
            }
        }
        packed = {y, u, v, picture.width, picture.height, static_cast<int32_t>(2 * cw),
                  static_cast<int32_t>(cw), true};
        source = &packed;
    }
    std::vector<uint8_t> jpeg;
    if (EncodeJpeg(source->yStride, source->y, source->u, source->v, source->width,
                   source->height, jpeg) != 0) {
        DebugOutput("snapshot picture cannot be encoded\n");
        return;
    }
    WriteFile(jpeg.data(), jpeg.size());
}

} // namespace vlnet

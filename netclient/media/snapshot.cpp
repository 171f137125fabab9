#include "snapshot.h"

#include "media/jpeg_encoder.h"
#include "platform/create_full_path.h"
#include "platform/debug_output.h"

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
    // The encoder reads chroma at half the luma stride; repack when the decoder's rows differ.
    const Picture *source = &picture;
    Picture packed{};
    std::vector<uint8_t> planes;
    if (picture.uvStride * 2 != picture.yStride || picture.yStride % 2 != 0) {
        const auto w = static_cast<size_t>(picture.width);
        const auto h = static_cast<size_t>(picture.height);
        const size_t cw = (w + 1) / 2; // chroma columns, also for an odd width
        const size_t ch = (h + 1) / 2;
        planes.resize(2 * cw * h + 2 * cw * ch);
        uint8_t *y = planes.data();
        uint8_t *u = y + 2 * cw * h;
        uint8_t *v = u + cw * ch;
        for (size_t row = 0; row < h; ++row) {
            std::memcpy(y + row * 2 * cw, picture.y + row * static_cast<size_t>(picture.yStride), w);
        }
        for (size_t row = 0; row < ch; ++row) {
            const size_t from = row * static_cast<size_t>(picture.uvStride);
            std::memcpy(u + row * cw, picture.u + from, cw);
            std::memcpy(v + row * cw, picture.v + from, cw);
        }
        packed = {y, u, v, picture.width, picture.height, static_cast<int32_t>(2 * cw),
                  static_cast<int32_t>(cw)};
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

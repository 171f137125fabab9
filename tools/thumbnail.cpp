#include "tools/thumbnail.h"

#include "tools/libav_parts.h"
#include "archive/catalog.h"
#include "platform/file_system.h"
#include "record/record_format.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "vlnet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace vlnet::tools {

namespace {

constexpr size_t kFrameBufferSize = size_t{8} << 20U;
constexpr int kQuality = 75;

struct ScalerDeleter {
    void operator()(SwsContext *scaler) const { sws_freeContext(scaler); }
};
struct JpegDeleter {
    void operator()(void *handle) const { tjDestroy(handle); }
};

// The record's first key frame, whole; empty when it has none.
std::vector<uint8_t> FirstKeyFrame(const record::ByteSource &source) {
    std::vector<uint8_t> buffer(kFrameBufferSize);
    record::RecordFrameReader reader(source, buffer);
    while (const auto item = reader.Next()) {
        if (item->frameKind == record::kVideo && item->keyFrame) {
            return {item->payload.begin(), item->payload.end()};
        }
    }
    return {};
}

// One picture decoded from a key frame alone (the decoder drained, so no later frame is needed).
std::unique_ptr<AVFrame, FrameDeleter> Decode(AVCodecID id, const std::vector<uint8_t> &frame,
                                              std::string &why) {
    const AVCodec *codec = avcodec_find_decoder(id);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(
        codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) {
        why = "this libavcodec cannot decode the recording's video";
        return nullptr;
    }
    context->thread_count = 1;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
    if (!packet || !picture || avcodec_open2(context.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), static_cast<int>(frame.size())) < 0) {
        why = "the decoder cannot be opened";
        return nullptr;
    }
    std::copy(frame.begin(), frame.end(), packet->data);
    packet->flags |= AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(context.get(), packet.get()) < 0 ||
        avcodec_send_packet(context.get(), nullptr) < 0 ||
        avcodec_receive_frame(context.get(), picture.get()) < 0) {
        why = "its first key frame cannot be decoded";
        return nullptr;
    }
    return picture;
}

// The picture scaled to `width` (the height keeping its shape, both even) as packed RGB.
std::vector<uint8_t> Scale(const AVFrame &picture, int width, int &height) {
    width = std::max(2, std::min(width, picture.width) & ~1);
    height = std::max(2, static_cast<int>(static_cast<int64_t>(picture.height) * width /
                                          std::max(picture.width, 1)) &
                             ~1);
    // Motion JPEG decodes to the full-range formats, which the scaler wants named as the
    // limited ones with the range apart.
    auto format = static_cast<AVPixelFormat>(picture.format);
    bool fullRange = picture.color_range == AVCOL_RANGE_JPEG;
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
        format == AV_PIX_FMT_YUVJ444P) {
        format = format == AV_PIX_FMT_YUVJ420P   ? AV_PIX_FMT_YUV420P
                 : format == AV_PIX_FMT_YUVJ422P ? AV_PIX_FMT_YUV422P
                                                 : AV_PIX_FMT_YUV444P;
        fullRange = true;
    }
    std::unique_ptr<SwsContext, ScalerDeleter> scaler(
        sws_getContext(picture.width, picture.height, format, width, height, AV_PIX_FMT_RGB24,
                       SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        return {};
    }
    const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
    constexpr int kUnity = 1 << 16;
    sws_setColorspaceDetails(scaler.get(), bt601, fullRange ? 1 : 0, bt601, 1, 0, kUnity, kUnity);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint8_t *planes[] = {rgb.data()};
    const int strides[] = {width * 3};
    sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, planes, strides);
    return rgb;
}

bool WriteAtomically(const std::string &path, const unsigned char *bytes, size_t size,
                     std::string &why) {
    std::error_code made;
    if (const auto folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder, made);
    }
    if (made) {
        why = "cannot make the thumbnails' folder: " + made.message();
        return false;
    }
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            why = "cannot write " + part;
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(part, path, error);
    if (error) {
        std::filesystem::remove(part, error);
        why = "cannot rename " + part;
        return false;
    }
    return true;
}

} // namespace

bool MakeThumbnail(const std::string &recordPath, const std::string &jpegPath, std::string &why,
                   int width) {
    const int fd = OpenForReading(recordPath.c_str());
    if (fd < 0) {
        why = "cannot open " + recordPath;
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { CloseDescriptor(fd); }
    } closer{fd};
    const record::FileSource source(fd);
    const auto info = record::OpenRecordFile(source);
    if (!info || info->kind == record::FileKind::Avi || info->kind == record::FileKind::Legacy) {
        why = "not a record file";
        return false;
    }
    const AVCodecID id = AvCodecIdFor(info->videoCodec);
    if (id == AV_CODEC_ID_NONE) {
        why = "its video cannot be decoded here";
        return false;
    }
    const std::vector<uint8_t> key = FirstKeyFrame(source);
    if (key.empty()) {
        why = "it holds no key frame";
        return false;
    }
    const auto picture = Decode(id, key, why);
    if (!picture) {
        return false;
    }
    int height = 0;
    const std::vector<uint8_t> rgb = Scale(*picture, width, height);
    if (rgb.empty()) {
        why = "the picture cannot be scaled";
        return false;
    }
    const std::unique_ptr<void, JpegDeleter> jpeg(tjInitCompress());
    unsigned char *bytes = nullptr;
    unsigned long size = 0;
    const int scaledWidth = static_cast<int>(rgb.size() / 3 / static_cast<size_t>(height));
    if (!jpeg || tjCompress2(jpeg.get(), rgb.data(), scaledWidth, 0, height, TJPF_RGB, &bytes,
                             &size, TJSAMP_420, kQuality, TJFLAG_FASTDCT) != 0) {
        tjFree(bytes);
        why = "the JPEG cannot be made";
        return false;
    }
    const bool written = WriteAtomically(jpegPath, bytes, size, why);
    tjFree(bytes);
    return written;
}

bool MakeSegmentThumbnail(const std::string &catalogFolder, int64_t segmentId,
                          const std::string &recordPath, std::string &why) {
    return MakeThumbnail(recordPath, archive::ThumbnailPath(catalogFolder, segmentId), why);
}

} // namespace vlnet::tools

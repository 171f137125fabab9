#include "tools/mp4_export.h"

#include "platform/file_system.h"
#include "record/record_format.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "vlnet.h"
#include "voice/voice_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace vlnet::tools {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSoundRate = 8000;
constexpr int64_t kSoundBitRate = 32000;
constexpr size_t kFrameBufferSize = size_t{8} << 20U;
constexpr uint64_t kProgressEvery = 50;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Each NAL unit of an Annex B frame, without its start code.
template <typename Visit> void ForEachNal(std::span<const uint8_t> frame, Visit visit) {
    size_t i = 0;
    const auto startCodeAt = [&](size_t at) {
        return at + 3 <= frame.size() && frame[at] == 0 && frame[at + 1] == 0 && frame[at + 2] == 1;
    };
    while (i < frame.size() && !startCodeAt(i)) {
        ++i;
    }
    while (i < frame.size()) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < frame.size() && !startCodeAt(end)) {
            ++end;
        }
        size_t last = end;
        while (last > begin && end < frame.size() && frame[last - 1] == 0) {
            --last; // the zero of a four-byte start code belongs to the next unit
        }
        if (last > begin) {
            visit(frame.subspan(begin, last - begin));
        }
        i = end;
    }
}

// What the muxer needs before the first picture to describe the stream: the parameter sets of
// H.264 and H.265 (Annex B; the muxer writes them as avcC/hvcC), MPEG-4's headers before its
// first VOP. Motion JPEG needs none.
Bytes DecoderConfiguration(uint8_t codec, std::span<const uint8_t> keyFrame) {
    Bytes config;
    if (codec == VLNET_VIDEO_H264 || codec == VLNET_VIDEO_H265) {
        ForEachNal(keyFrame, [&](std::span<const uint8_t> nal) {
            const unsigned type =
                codec == VLNET_VIDEO_H264 ? nal[0] & 0x1fU : (nal[0] >> 1U) & 0x3fU;
            const bool parameterSet =
                codec == VLNET_VIDEO_H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
            if (parameterSet) {
                config.insert(config.end(), {0, 0, 0, 1});
                config.insert(config.end(), nal.begin(), nal.end());
            }
        });
    } else if (codec == VLNET_VIDEO_MPEG4) {
        static constexpr uint8_t kVop[] = {0, 0, 1, 0xb6};
        const auto vop =
            std::search(keyFrame.begin(), keyFrame.end(), std::begin(kVop), std::end(kVop));
        config.assign(keyFrame.begin(), vop);
    }
    return config;
}

AVCodecID CodecId(uint8_t codec) {
    switch (codec) {
    case VLNET_VIDEO_H264:
        return AV_CODEC_ID_H264;
    case VLNET_VIDEO_H265:
        return AV_CODEC_ID_HEVC;
    case VLNET_VIDEO_MPEG4:
        return AV_CODEC_ID_MPEG4;
    case VLNET_VIDEO_MJPEG:
        return AV_CODEC_ID_MJPEG;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// The record read once before writing: what the streams are and how much there is.
struct Survey {
    uint64_t videoFrames = 0; // from the first key frame on
    uint64_t soundRecords = 0;
    Bytes config;
    uint16_t width = 0;
    uint16_t height = 0;
};

struct OutputDeleter {
    void operator()(AVFormatContext *context) const {
        if (context->pb != nullptr) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
struct EncoderDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

class Mp4Writer {
public:
    bool Open(const std::string &path, uint8_t videoCodec, const Survey &survey, bool withSound,
              std::string &why);
    bool Video(std::span<const uint8_t> frame, bool key, int64_t ms, int64_t durationMs,
               std::string &why);
    bool Sound(std::span<const int16_t> samples, std::string &why);
    bool Finish(std::string &why);

private:
    bool EncodeSound(const AVFrame *frame, std::string &why);

    std::unique_ptr<AVFormatContext, OutputDeleter> output;
    std::unique_ptr<AVCodecContext, EncoderDeleter> encoder;
    std::unique_ptr<AVFrame, FrameDeleter> soundFrame;
    AVStream *video = nullptr;
    AVStream *sound = nullptr;
    std::vector<float> pending; // samples waiting for a whole encoder frame
    int64_t soundPts = 0;
    uint64_t samplesIn = 0;
};

bool Mp4Writer::Open(const std::string &path, uint8_t videoCodec, const Survey &survey,
                     bool withSound, std::string &why) {
    AVFormatContext *context = nullptr;
    int status = avformat_alloc_output_context2(&context, nullptr, "mp4", path.c_str());
    if (status < 0) {
        why = "cannot make an MP4 file: " + AvError(status);
        return false;
    }
    output.reset(context);
    if (videoCodec != record::kNoVideoCodec) {
        video = avformat_new_stream(context, nullptr);
        AVCodecParameters &par = *video->codecpar;
        par.codec_type = AVMEDIA_TYPE_VIDEO;
        par.codec_id = CodecId(videoCodec);
        par.width = survey.width;
        par.height = survey.height;
        if (!survey.config.empty()) {
            par.extradata = static_cast<uint8_t *>(
                av_mallocz(survey.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(survey.config.begin(), survey.config.end(), par.extradata);
            par.extradata_size = static_cast<int>(survey.config.size());
        }
        video->time_base = {1, 1000};
    }
    if (withSound) {
        const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aac == nullptr) {
            why = "this libavcodec has no AAC encoder";
            return false;
        }
        encoder.reset(avcodec_alloc_context3(aac));
        encoder->sample_rate = kSoundRate;
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->bit_rate = kSoundBitRate;
        encoder->time_base = {1, kSoundRate};
        av_channel_layout_default(&encoder->ch_layout, 1);
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // MP4 keeps the configuration apart
        status = avcodec_open2(encoder.get(), aac, nullptr);
        if (status < 0) {
            why = "cannot start the AAC encoder: " + AvError(status);
            return false;
        }
        sound = avformat_new_stream(context, nullptr);
        avcodec_parameters_from_context(sound->codecpar, encoder.get());
        sound->time_base = encoder->time_base;
        soundFrame.reset(av_frame_alloc());
        soundFrame->format = AV_SAMPLE_FMT_FLTP;
        soundFrame->sample_rate = kSoundRate;
        soundFrame->nb_samples = encoder->frame_size;
        av_channel_layout_default(&soundFrame->ch_layout, 1);
        if (av_frame_get_buffer(soundFrame.get(), 0) < 0) {
            why = "out of memory";
            return false;
        }
    }
    status = avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
        why = "cannot be written: " + AvError(status);
        return false;
    }
    status = avformat_write_header(context, nullptr);
    if (status < 0) {
        why = "cannot write the MP4 header: " + AvError(status);
        return false;
    }
    return true;
}

bool Mp4Writer::Video(std::span<const uint8_t> frame, bool key, int64_t ms, int64_t durationMs,
                      std::string &why) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(frame.size())) < 0) {
        why = "out of memory";
        return false;
    }
    std::copy(frame.begin(), frame.end(), packet->data);
    packet->pts = ms;
    packet->dts = ms;
    packet->duration = durationMs;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    packet->stream_index = video->index;
    av_packet_rescale_ts(packet.get(), {1, 1000}, video->time_base);
    const int status = av_interleaved_write_frame(output.get(), packet.get());
    if (status < 0) {
        why = "writing a picture failed: " + AvError(status);
        return false;
    }
    return true;
}

bool Mp4Writer::EncodeSound(const AVFrame *frame, std::string &why) {
    int status = avcodec_send_frame(encoder.get(), frame);
    if (status < 0) {
        why = "encoding the sound failed: " + AvError(status);
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    for (;;) {
        status = avcodec_receive_packet(encoder.get(), packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return true;
        }
        if (status < 0) {
            why = "encoding the sound failed: " + AvError(status);
            return false;
        }
        packet->stream_index = sound->index;
        av_packet_rescale_ts(packet.get(), encoder->time_base, sound->time_base);
        status = av_interleaved_write_frame(output.get(), packet.get());
        if (status < 0) {
            why = "writing the sound failed: " + AvError(status);
            return false;
        }
    }
}

bool Mp4Writer::Sound(std::span<const int16_t> samples, std::string &why) {
    for (const int16_t sample : samples) {
        pending.push_back(static_cast<float>(sample) / 32768.0F);
    }
    samplesIn += samples.size();
    const auto frameSize = static_cast<size_t>(encoder->frame_size);
    size_t used = 0;
    while (pending.size() - used >= frameSize) {
        if (av_frame_make_writable(soundFrame.get()) < 0) {
            why = "out of memory";
            return false;
        }
        std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(used), frameSize,
                    reinterpret_cast<float *>(soundFrame->data[0]));
        soundFrame->pts = soundPts;
        soundPts += static_cast<int64_t>(frameSize);
        used += frameSize;
        if (!EncodeSound(soundFrame.get(), why)) {
            return false;
        }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

bool Mp4Writer::Finish(std::string &why) {
    if (encoder) {
        if (!pending.empty()) {
            // The last samples, filled up with silence to a whole encoder frame.
            pending.resize(static_cast<size_t>(encoder->frame_size), 0.0F);
            if (!Sound({}, why)) {
                return false;
            }
        }
        if (!EncodeSound(nullptr, why)) {
            return false;
        }
    }
    const int status = av_write_trailer(output.get());
    if (status < 0) {
        why = "cannot finish the MP4 file: " + AvError(status);
        return false;
    }
    if (avio_closep(&output->pb) < 0) {
        why = "cannot be written in full";
        return false;
    }
    return true;
}

// Reads the record's frames from its first key frame on, each video frame with its time in ms
// from the first one's (the records' 32-bit milliseconds, followed across a wrap).
class TimedFrames {
public:
    explicit TimedFrames(const record::ByteSource &source)
        : buffer(kFrameBufferSize), reader(source, buffer) {}
    struct Frame {
        bool video = false;
        std::span<const uint8_t> bytes;
        bool key = false;
        int64_t ms = 0;
        uint32_t kindCode = 0; // sound: the codec the record names
    };
    std::optional<Frame> Next() {
        while (auto item = reader.Next()) {
            Frame frame;
            frame.video = item->frameKind == record::kVideo;
            frame.bytes = item->payload;
            frame.key = item->keyFrame;
            frame.kindCode = item->header.frameType;
            if (frame.video) {
                if (!started && !frame.key) {
                    continue; // no picture can be decoded before the first key frame
                }
                const uint32_t at = item->header.timestamp;
                elapsed += started ? static_cast<int32_t>(at - last) : 0;
                started = true;
                last = at;
                frame.ms = elapsed;
            }
            return frame;
        }
        return std::nullopt;
    }

private:
    std::vector<uint8_t> buffer;
    record::RecordFrameReader reader;
    bool started = false;
    uint32_t last = 0;
    int64_t elapsed = 0;
};

bool SamePlace(const std::string &a, const std::string &b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// Whether a record file of this kind and codec can go into MP4; why not, if not.
bool Exportable(const record::FileInfo &info, std::string &why) {
    if (info.kind == record::FileKind::Avi || info.kind == record::FileKind::Legacy) {
        why = "only record files are exported; this is a device AVI or legacy file";
        return false;
    }
    if (info.videoCodec != record::kNoVideoCodec && CodecId(info.videoCodec) == AV_CODEC_ID_NONE) {
        why = "its video codec " + std::to_string(info.videoCodec) + " cannot go into MP4";
        return false;
    }
    return true;
}

// A first pass: how many pictures and sound records there are, and the decoder configuration
// from the first picture. Nothing, with why, when there is nothing to export.
std::optional<Survey> SurveyRecord(const record::ByteSource &source, const record::FileInfo &info,
                                   std::string &why) {
    Survey survey;
    survey.width = info.width;
    survey.height = info.height;
    TimedFrames frames(source);
    while (const auto frame = frames.Next()) {
        if (!frame->video) {
            ++survey.soundRecords;
        } else if (survey.videoFrames++ == 0) {
            survey.config = DecoderConfiguration(info.videoCodec, frame->bytes);
        }
    }
    if (info.videoCodec != record::kNoVideoCodec && survey.videoFrames == 0) {
        why = "it holds no picture that can be decoded";
        return std::nullopt;
    }
    if (info.videoCodec == record::kNoVideoCodec && survey.soundRecords == 0) {
        why = "it holds neither pictures nor sound";
        return std::nullopt;
    }
    return survey;
}

// The second pass: every picture and sound record into the writer. Each picture lasts until the
// next one; times that do not move on still give every picture its own place.
bool WriteFrames(const record::ByteSource &source, const record::FileInfo &info,
                 const Survey &survey, VoiceDecoder *voice, Mp4Writer &writer,
                 Mp4ExportResult &result, const ExportProgress &progress, std::string &why) {
    TimedFrames frames(source);
    std::optional<TimedFrames::Frame> held; // a picture waits for the next one's time
    Bytes heldBytes;
    std::vector<int16_t> pcm(16384);
    uint64_t done = 0;
    const int64_t lastDuration = 1000 / std::max<uint32_t>(info.frameRate, 1);
    for (;;) {
        auto frame = frames.Next();
        if (frame && !frame->video) {
            const int samples = voice != nullptr ? voice->Decode(frame->bytes.data(), pcm.data(),
                                                                 static_cast<int>(pcm.size()))
                                                 : -1;
            if (samples > 0) {
                if (!writer.Sound({pcm.data(), static_cast<size_t>(samples)}, why)) {
                    return false;
                }
                result.soundSamples += static_cast<uint64_t>(samples);
            }
            continue;
        }
        if (held) {
            const int64_t next = frame ? frame->ms : held->ms + lastDuration;
            const int64_t duration = std::max<int64_t>(next - held->ms, 1);
            const bool ok = writer.Video(held->bytes, held->key, held->ms, duration, why);
            result.durationMs = static_cast<uint32_t>(held->ms);
            ++result.videoFrames;
            if (!ok) {
                return false;
            }
            if (progress && ++done % kProgressEvery == 0) {
                progress(static_cast<double>(done) / static_cast<double>(survey.videoFrames));
            }
        }
        if (!frame) {
            return true;
        }
        // The reader's buffer is reused by the next call: the picture is kept by copy.
        heldBytes.assign(frame->bytes.begin(), frame->bytes.end());
        frame->bytes = heldBytes;
        if (held && frame->ms <= held->ms) {
            frame->ms = held->ms + 1;
        }
        held = frame;
    }
}

// The finished part file in the MP4 file's place; false with why.
bool PutInPlace(const std::string &partPath, const std::string &outPath, std::string &why) {
    std::error_code renamed;
    std::filesystem::rename(partPath, outPath, renamed);
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(partPath, ignored);
        why = outPath + ": " + renamed.message();
        return false;
    }
    return true;
}

} // namespace

std::optional<Mp4ExportResult> ExportRecordToMp4(const std::string &recordPath,
                                                 const std::string &outPath, std::string &why,
                                                 const ExportProgress &progress) {
    if (SamePlace(recordPath, outPath)) {
        why = "the MP4 file would replace the recording";
        return std::nullopt;
    }
    const int fd = OpenForReading(recordPath.c_str());
    if (fd < 0) {
        why = "cannot be opened";
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { CloseDescriptor(fd); }
    } closer{fd};
    const record::FileSource source(fd);
    record::OpenError error = record::OpenError::None;
    const auto info = record::OpenRecordFile(source, &error);
    if (!info) {
        why = error == record::OpenError::NotRecognised ? "not a record file"
                                                        : "its header or index is damaged";
        return std::nullopt;
    }
    if (!Exportable(*info, why)) {
        return std::nullopt;
    }
    const auto survey = SurveyRecord(source, *info, why);
    if (!survey) {
        return std::nullopt;
    }
    VoiceDecoder voice;
    const bool withSound = survey->soundRecords > 0 && voice.Reset(info->audioCodec);

    const std::string partPath = outPath + ".part";
    Mp4ExportResult result;
    bool written = false;
    {
        Mp4Writer writer;
        written = writer.Open(partPath, info->videoCodec, *survey, withSound, why) &&
                  WriteFrames(source, *info, *survey, withSound ? &voice : nullptr, writer, result,
                              progress, why) &&
                  writer.Finish(why);
    }
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(partPath, ignored);
        why = (outPath + ": ") + why;
        return std::nullopt;
    }
    if (!PutInPlace(partPath, outPath, why)) {
        return std::nullopt;
    }
    if (progress) {
        progress(1.0);
    }
    return result;
}

} // namespace vlnet::tools

#include "tools/mp4_export.h"

#include "tools/export_plan.h"
#include "tools/libav_parts.h"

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
// The first pass reads what the second writes, faster: its part of the progress.
constexpr double kSurveyShare = 0.2;
constexpr int64_t kSilenceFill = int64_t{2} * kSoundRate; // samples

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

// The pieces read once before writing: what the streams are and how much there is.
struct Survey {
    uint8_t videoCodec = record::kNoVideoCodec;
    uint64_t videoFrames = 0;  // from each piece's first key frame on
    uint64_t soundRecords = 0; // of a codec the voice engine decodes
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
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

class Mp4Writer {
public:
    bool Open(const std::string &path, const Survey &survey, std::string &why);
    bool Video(std::span<const uint8_t> frame, bool key, int64_t ms, int64_t durationMs,
               std::string &why);
    bool Sound(std::span<const int16_t> samples, std::string &why);
    // The next sound goes no earlier than `sample`: a short way there is filled with silence, a
    // longer one (a gap in the recording) left out of the sound's times.
    bool SoundFrom(int64_t sample, std::string &why);
    bool Finish(std::string &why);

private:
    bool EncodeSound(const AVFrame *frame, std::string &why);

    std::unique_ptr<AVFormatContext, OutputDeleter> output;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> encoder;
    std::unique_ptr<AVFrame, FrameDeleter> soundFrame;
    AVStream *video = nullptr;
    AVStream *sound = nullptr;
    std::vector<float> pending; // samples waiting for a whole encoder frame
    int64_t soundPts = 0;
    uint64_t samplesIn = 0;
};

bool Mp4Writer::Open(const std::string &path, const Survey &survey, std::string &why) {
    const uint8_t videoCodec = survey.videoCodec;
    const bool withSound = survey.soundRecords > 0;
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
        par.codec_id = AvCodecIdFor(videoCodec);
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
    // The index before the media, so that a browser plays it while it still comes in (the
    // gateway sends it without byte ranges); the muxer moves it there at the end.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    status = avformat_write_header(context, &options);
    av_dict_free(&options);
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

bool Mp4Writer::SoundFrom(int64_t sample, std::string &why) {
    if (!encoder) {
        return true;
    }
    const auto frameSize = static_cast<int64_t>(encoder->frame_size);
    const int64_t at = soundPts + static_cast<int64_t>(pending.size());
    if (sample <= at) {
        return true;
    }
    if (sample - at <= kSilenceFill) {
        const std::vector<int16_t> silence(static_cast<size_t>(sample - at), 0);
        return Sound(silence, why);
    }
    if (!pending.empty()) {
        const std::vector<int16_t> silence(
            static_cast<size_t>(frameSize - static_cast<int64_t>(pending.size())), 0);
        if (!Sound(silence, why)) {
            return false;
        }
    }
    soundPts = std::max(soundPts, sample);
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

// A record file open for reading, refused when it cannot go into MP4.
class RecordInput {
public:
    RecordInput() = default;
    RecordInput(const RecordInput &) = delete;
    RecordInput &operator=(const RecordInput &) = delete;
    ~RecordInput() {
        if (fd >= 0) {
            CloseDescriptor(fd);
        }
    }

    bool Open(const std::string &path, std::string &why) {
        fd = OpenForReading(path.c_str());
        if (fd < 0) {
            why = "cannot be opened";
            return false;
        }
        source.emplace(fd);
        record::OpenError error = record::OpenError::None;
        auto opened = record::OpenRecordFile(*source, &error);
        if (!opened) {
            why = error == record::OpenError::NotRecognised ? "not a record file"
                                                            : "its header or index is damaged";
            return false;
        }
        info = std::move(*opened);
        return Exportable(why);
    }
    const record::ByteSource &Source() const { return *source; }
    const record::FileInfo &Info() const { return info; }
    // Each index point's time from the first one's (32-bit milliseconds, followed across a wrap).
    std::vector<int64_t> KeyTimes() const {
        std::vector<int64_t> times;
        int64_t elapsed = 0;
        for (size_t i = 0; i < info.index.size(); ++i) {
            if (i > 0) {
                elapsed +=
                    static_cast<int32_t>(info.index[i].timestamp - info.index[i - 1].timestamp);
            }
            times.push_back(elapsed);
        }
        return times;
    }

private:
    // Whether a record file of this kind and codec can go into MP4; why not, if not.
    bool Exportable(std::string &why) const {
        if (info.kind == record::FileKind::Avi || info.kind == record::FileKind::Legacy) {
            why = "only record files are exported; this is a device AVI or legacy file";
            return false;
        }
        if (info.videoCodec != record::kNoVideoCodec &&
            AvCodecIdFor(info.videoCodec) == AV_CODEC_ID_NONE) {
            why = "its video codec " + std::to_string(info.videoCodec) + " cannot go into MP4";
            return false;
        }
        return true;
    }

    int fd = -1;
    std::optional<record::FileSource> source;
    record::FileInfo info;
};

// A piece's frames: its pictures from its starting key frame, each with its time in the file's
// ms from the first index point, up to the first one at or after its end, and the sound records
// among them.
class PieceFrames {
public:
    PieceFrames(const RecordInput &input, const ExportPiece &piece)
        : buffer(kFrameBufferSize), reader(input.Source(), buffer), end(piece.toMs),
          withPictures(input.Info().videoCodec != record::kNoVideoCodec) {
        const record::FileInfo &info = input.Info();
        if (info.index.empty()) {
            // No key frame indexed: sound alone, or pictures no decoder can start on.
            empty = withPictures;
            return;
        }
        const std::vector<int64_t> times = input.KeyTimes();
        const auto key = StartingKey(times, piece);
        if (!key) {
            empty = true;
            return;
        }
        reader.Seek(info.index[*key].offset);
        first = times[*key];
        elapsed = first;
        last = info.index[*key].timestamp;
    }
    struct Frame {
        bool video = false;
        std::span<const uint8_t> bytes;
        bool key = false;
        int64_t ms = 0;
    };
    // Nothing of this piece is exported: it has no key frame in its part.
    bool Empty() const { return empty; }
    // The file time of its first picture.
    int64_t FirstMs() const { return first; }
    std::optional<Frame> Next() {
        while (!empty && !done) {
            auto item = reader.Next();
            if (!item) {
                break;
            }
            Frame frame{item->frameKind == record::kVideo, item->payload, item->keyFrame, 0};
            if (frame.video) {
                if (!started && !frame.key) {
                    continue; // no picture can be decoded before the first key frame
                }
                const uint32_t at = item->header.timestamp;
                elapsed += static_cast<int32_t>(at - last);
                started = true;
                last = at;
                frame.ms = elapsed;
                if (end && frame.ms >= *end) {
                    done = true;
                    break;
                }
            }
            return frame;
        }
        return std::nullopt;
    }

private:
    std::vector<uint8_t> buffer;
    record::RecordFrameReader reader;
    std::optional<int64_t> end;
    bool withPictures;
    bool empty = false;
    bool started = false;
    bool done = false;
    int64_t first = 0;
    uint32_t last = 0;
    int64_t elapsed = 0;
};

bool SamePlace(const std::string &a, const std::string &b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// The stream every piece must share: one MP4 track has one codec and one picture size.
bool SameStream(const Survey &survey, const record::FileInfo &info, const std::string &path,
                std::string &why) {
    if (info.videoCodec != survey.videoCodec || info.width != survey.width ||
        info.height != survey.height) {
        why = path + ": the camera's stream changes here (codec or picture size); export the "
                     "times before and after it apart";
        return false;
    }
    return true;
}

// A first pass over every piece: the stream, how many pictures and sound records there are, and
// the decoder configuration from the first picture. Nothing, with why, when there is nothing
// to export or the pieces do not fit into one MP4.
std::optional<Survey> SurveyPieces(std::span<const ExportPiece> pieces,
                                   const ExportProgress &progress, std::string &why) {
    Survey survey;
    bool first = true;
    for (size_t done = 0; done < pieces.size(); ++done) {
        if (progress && done > 0) {
            progress(kSurveyShare * static_cast<double>(done) / static_cast<double>(pieces.size()));
        }
        const ExportPiece &piece = pieces[done];
        RecordInput input;
        if (!input.Open(piece.path, why)) {
            why.insert(0, piece.path + ": ");
            return std::nullopt;
        }
        const record::FileInfo &info = input.Info();
        if (first) {
            survey.videoCodec = info.videoCodec;
            survey.width = info.width;
            survey.height = info.height;
            first = false;
        } else if (!SameStream(survey, info, piece.path, why)) {
            return std::nullopt;
        }
        VoiceDecoder voice;
        const bool decodable = voice.Reset(info.audioCodec);
        PieceFrames frames(input, piece);
        while (const auto frame = frames.Next()) {
            if (!frame->video) {
                survey.soundRecords += decodable ? 1 : 0;
            } else if (survey.videoFrames++ == 0) {
                survey.config = DecoderConfiguration(info.videoCodec, frame->bytes);
            }
        }
    }
    if (survey.videoCodec != record::kNoVideoCodec && survey.videoFrames == 0) {
        why = "it holds no picture that can be decoded";
        return std::nullopt;
    }
    if (survey.videoCodec == record::kNoVideoCodec && survey.soundRecords == 0) {
        why = "it holds neither pictures nor sound";
        return std::nullopt;
    }
    return survey;
}

// The second pass: every picture and sound record of the pieces into the writer, on one time
// line. Each picture lasts until the next one, across the pieces too.
class PieceWriter {
public:
    PieceWriter(const Survey &surveyed, Mp4Writer &output, Mp4ExportResult &written,
                const ExportProgress &report)
        : survey(surveyed), writer(output), result(written), progress(report) {}

    bool Write(const ExportPiece &piece, std::string &why) {
        RecordInput input;
        if (!input.Open(piece.path, why)) {
            why.insert(0, piece.path + ": ");
            return false;
        }
        const record::FileInfo &info = input.Info();
        PieceFrames frames(input, piece);
        if (frames.Empty()) {
            skipped = true; // what follows keeps its distance in wall time
            return true;
        }
        ExportPiece placed = piece;
        placed.joined = piece.joined && !skipped;
        skipped = false;
        VoiceDecoder voice;
        const bool withSound = survey.soundRecords > 0 && voice.Reset(info.audioCodec);
        lastDuration = 1000 / std::max<uint32_t>(info.frameRate, 1);
        if (survey.videoCodec != record::kNoVideoCodec) {
            timeLine.BeginPiece(placed, frames.FirstMs(), lastDuration);
            if (!writer.SoundFrom(timeLine.PieceStart() * kSoundRate / 1000, why)) {
                return false;
            }
        }
        while (auto frame = frames.Next()) {
            if (!frame->video) {
                if (withSound && !Sound(voice, frame->bytes, why)) {
                    return false;
                }
                continue;
            }
            if (!Flush(timeLine.At(frame->ms), why)) {
                return false;
            }
            // The reader's buffer is reused by the next call: the picture is kept by copy.
            held.assign(frame->bytes.begin(), frame->bytes.end());
            heldKey = frame->key;
        }
        return true;
    }
    // The last picture, lasting as long as its file's pictures do.
    bool Finish(std::string &why) { return Flush(heldMs + lastDuration, why); }

private:
    bool Sound(VoiceDecoder &voice, std::span<const uint8_t> bytes, std::string &why) {
        const int samples = voice.Decode(bytes.data(), pcm.data(), static_cast<int>(pcm.size()));
        if (samples <= 0) {
            return true;
        }
        result.soundSamples += static_cast<uint64_t>(samples);
        return writer.Sound({pcm.data(), static_cast<size_t>(samples)}, why);
    }

    // Writes the held picture, which lasts until `nextMs`, and holds the next one's time.
    bool Flush(int64_t nextMs, std::string &why) {
        if (hasHeld) {
            const int64_t duration = std::max<int64_t>(nextMs - heldMs, 1);
            if (!writer.Video(held, heldKey, heldMs, duration, why)) {
                return false;
            }
            result.durationMs = static_cast<uint32_t>(heldMs);
            ++result.videoFrames;
            if (progress && result.videoFrames % kProgressEvery == 0) {
                progress(kSurveyShare + (1 - kSurveyShare) *
                                            static_cast<double>(result.videoFrames) /
                                            static_cast<double>(survey.videoFrames));
            }
        }
        hasHeld = true;
        heldMs = nextMs;
        return true;
    }

    const Survey &survey;
    Mp4Writer &writer;
    Mp4ExportResult &result;
    const ExportProgress &progress;
    ExportTimeLine timeLine;
    std::vector<int16_t> pcm = std::vector<int16_t>(16384);
    Bytes held; // a picture waits for the next one's time
    bool heldKey = false;
    bool hasHeld = false;
    int64_t heldMs = 0;
    bool skipped = false; // the piece before had no picture to give
    int64_t lastDuration = 40;
};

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

std::optional<Mp4ExportResult> ExportPiecesToMp4(std::span<const ExportPiece> pieces,
                                                 const std::string &outPath, std::string &why,
                                                 const ExportProgress &progress) {
    for (const ExportPiece &piece : pieces) {
        if (SamePlace(piece.path, outPath)) {
            why = "the MP4 file would replace the recording";
            return std::nullopt;
        }
    }
    const auto survey = SurveyPieces(pieces, progress, why);
    if (!survey) {
        return std::nullopt;
    }
    const std::string partPath = outPath + ".part";
    Mp4ExportResult result;
    bool written = false;
    {
        Mp4Writer writer;
        PieceWriter pieceWriter(*survey, writer, result, progress);
        written = writer.Open(partPath, *survey, why);
        for (size_t i = 0; written && i < pieces.size(); ++i) {
            written = pieceWriter.Write(pieces[i], why);
        }
        written = written && pieceWriter.Finish(why) && writer.Finish(why);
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

std::optional<Mp4ExportResult> ExportRecordToMp4(const std::string &recordPath,
                                                 const std::string &outPath, std::string &why,
                                                 const ExportProgress &progress) {
    ExportPiece whole;
    whole.path = recordPath;
    return ExportPiecesToMp4({&whole, 1}, outPath, why, progress);
}

std::optional<int64_t> RecordDurationMs(const std::string &recordPath, std::string &why) {
    RecordInput input;
    if (!input.Open(recordPath, why)) {
        return std::nullopt;
    }
    // From the last index point on: the pictures after the last key frame.
    ExportPiece tail;
    tail.path = recordPath;
    const std::vector<int64_t> times = input.KeyTimes();
    tail.fromMs = times.empty() ? 0 : times.back();
    PieceFrames frames(input, tail);
    std::optional<int64_t> last;
    while (const auto frame = frames.Next()) {
        if (frame->video) {
            last = frame->ms;
        }
    }
    if (!last) {
        why = "it holds no picture that can be decoded";
    }
    return last;
}

} // namespace vlnet::tools

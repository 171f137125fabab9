#include "file_source.h"

#include "core/client_context.h"
#include "core/notify.h"
#include "media/av_display.h"
#include "media/pacing.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "source/conduit.h"

#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

using vlnet::Load;
using vlnet::Store;
namespace rf = vlnet::record;

namespace {

constexpr size_t kMjpegBuffer = 4194304;
constexpr size_t kFrameBuffer = 1048576;
constexpr size_t kMaxAudioPayload = 1024;
constexpr size_t kPcmSamples = 4096;
constexpr size_t kPcmPiece = 1024; // the file client's audio conduit holds 2048 bytes

bool StartsWithStartCode(const uint8_t *p, size_t n) {
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

bool StartsWithJpeg(const uint8_t *p, size_t n) { return n >= 2 && p[0] == 0xFF && p[1] == 0xD8; }

} // namespace

CAVSource_File::CAVSource_File(const char *filePath) { vlnet::CopyField(path, filePath); }

CAVSource_File::~CAVSource_File() {
    stopFlag = 1;
    if (display) {
        display->StopThread();
    }
    Join();
    if (file >= 0) {
        close(file);
    }
}

int32_t CAVSource_File::Start() {
    file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    const rf::FileSource source(file);
    rf::OpenError error = rf::OpenError::None;
    auto info = rf::OpenRecordFile(source, &error);
    if (!info) {
        vlnet::DebugOutput("file refused (%d)\n", static_cast<int>(error));
        return 0;
    }
    fileKind = info->kind;
    Store(client->videoCodec, info->videoCodec);
    Store(client->frameRate, info->frameRate);
    Store(client->totalSeconds, info->totalSeconds);
    Store(client->currentSeconds, 0);
    Store(client->baseTimestamp, info->baseTimestamp);
    if (fileKind == rf::FileKind::Avi) {
        const auto start = rf::FindAviIndex(source);
        if (!start) {
            return 0; // the chunk sizes lead outside the file
        }
        aviIndexStart = *start;
    } else {
        Store(client->audioCodec, info->audioCodec);
        Store(client->streamWidth, info->width);
        Store(client->streamHeight, info->height);
        Store(client->serverBanner, info->serverBanner);
        index = std::move(info->index);
    }

    readBufferSize = fileKind == rf::FileKind::Mjpeg ? kMjpegBuffer : kFrameBuffer;
    readBuffer.reset(new (std::nothrow) uint8_t[readBufferSize]);
    pcm.reset(new (std::nothrow) int16_t[kPcmSamples]);
    if (!readBuffer || !pcm) {
        return 0;
    }
    display = std::make_unique<CAVDisplay>();
    display->BindClient(client);
    if (display->CreateDecoder() != 1) {
        return 0; // legacy files name no codec
    }
    if (!display->StartThread()) {
        display->DestroyDecoder();
        readBuffer.reset();
        return 0;
    }
    return 1;
}

void CAVSource_File::Stop() {
    if (display) {
        display->StopThread();
        display->DestroyDecoder();
    }
    StopBase();
}

void CAVSource_File::Release() {
    if (file >= 0) {
        close(file);
        file = -1;
    }
    readBuffer.reset();
    pcm.reset();
    display.reset();
}

void CAVSource_File::Run() {
    vlnet::ResetPacer(client->pacer, Load(client->frameRate));
    switch (fileKind) {
    case rf::FileKind::H264:
        ReadRecordFile(false);
        break;
    case rf::FileKind::Mjpeg:
        ReadRecordFile(true);
        break;
    case rf::FileKind::Avi:
        ReadAviFile();
        break;
    case rf::FileKind::Legacy:
        break; // Start refuses them: no decoder for an unnamed codec
    }
}

size_t CAVSource_File::ReadAt(int64_t offset, uint8_t *buffer, size_t length) const {
    return rf::FileSource(file).ReadAt(offset, buffer, length);
}

bool CAVSource_File::Abandon() const { return stopFlag != 0 || Load(client->seekPending) != 0; }

bool CAVSource_File::WriteVideo(const uint8_t *data, size_t length, int32_t endOfFrame,
                                uint32_t timestamp, int32_t maxQueued, uint32_t retryMs) {
    while (!Abandon()) {
        if ((maxQueued < 0 || videoConduit->GetFrameCount() <= maxQueued) &&
            videoConduit->Write(data, static_cast<int32_t>(length), endOfFrame, timestamp, 0)) {
            return true;
        }
        vlnet::SleepMs(retryMs);
    }
    return false;
}

void CAVSource_File::WritePcm(const uint8_t *data, size_t length) {
    while (length > 0 && !Abandon()) {
        const size_t piece = std::min(length, kPcmPiece);
        if (audioConduit->Write(data, static_cast<int32_t>(piece), 0, 0, 0)) {
            data += piece;
            length -= piece;
        } else {
            vlnet::SleepMs(10);
        }
    }
}

void CAVSource_File::PlayAudio(const uint8_t *frame, size_t length, uint32_t codec,
                               int32_t maxSamples) {
    VoiceDecoder &decoder = (codec == 1 || codec == 2) ? g711 : g726;
    if (!audioReady) {
        // A failed reset is tried again with the next audio frame.
        if (!decoder.Reset(static_cast<int>(codec))) {
            return;
        }
        audioReady = true;
    }
    if (Load(client->audioOn) != 1 || Load(client->speed) != 0) {
        return;
    }
    // The frame's own length word must agree with the bytes that were read.
    if (length < 4 || 4 + 2 * static_cast<size_t>(rf::GetLe16(frame + 2)) > length) {
        return;
    }
    const int samples = decoder.Decode(frame, pcm.get(), static_cast<int>(kPcmSamples));
    if (samples <= 0 || samples >= maxSamples) {
        return; // a frame the decoder cannot take is dropped
    }
    WritePcm(reinterpret_cast<const uint8_t *>(pcm.get()), static_cast<size_t>(samples) * 2);
}

void CAVSource_File::EndOfFile(bool &atEnd) {
    if (!atEnd) {
        vlnet::NotifyEndOfFile(client);
    }
    atEnd = true;
}

bool CAVSource_File::SeekRecord() {
    if (Load(client->seekPending) == 0) {
        return false;
    }
    const uint32_t seconds = Load(client->seekTarget);
    const uint32_t target = seconds * 1000 + Load(client->baseTimestamp);
    Store(client->currentSeconds, seconds);
    bool moved = false;
    for (const rf::RecordIndexEntry &entry : index) {
        if (entry.timestamp > target) {
            videoConduit->Clear();
            audioConduit->Clear();
            position = entry.offset;
            moved = true;
            break;
        }
    }
    Store(client->seekPending, 0);
    return moved;
}

void CAVSource_File::ReadRecordFile(bool mjpeg) {
    position = (mjpeg || index.empty()) ? static_cast<int64_t>(rf::kFileHeaderSize)
                                        : index.front().offset;
    bool atEnd = false;
    bool frameOpen = false;  // H.264: bytes of a frame wait in the conduit for its end
    uint32_t openStamp = 0;  // and this is that frame's own time stamp
    const int32_t maxQueued = mjpeg ? 3 : 5;
    const int32_t maxSamples = mjpeg ? 960 : 1024;
    uint8_t *buffer = readBuffer.get();

    while (stopFlag == 0) {
        if (!atEnd) {
            uint8_t bytes[rf::kFrameHeaderSize];
            if (ReadAt(position, bytes, sizeof bytes) != sizeof bytes) {
                if (frameOpen) {
                    videoConduit->EndFrame(openStamp, 0); // the last frame is shown too
                    frameOpen = false;
                }
                EndOfFile(atEnd);
            } else {
                const rf::RecordFrameHeader header = rf::DecodeFrameHeader(bytes);
                const int64_t payloadAt = position + static_cast<int64_t>(rf::kFrameHeaderSize);
                size_t length = header.payloadLength;
                position = payloadAt + static_cast<int64_t>(length);
                if (header.frameKind == rf::kVideo) {
                    if (ReadAt(payloadAt, buffer, length) != length) {
                        position = payloadAt; // cut off inside the frame: that is the end
                        continue;
                    }
                    if (mjpeg) {
                        // A picture too large for one record continues in the next ones.
                        while (length + rf::kMaxPayload <= readBufferSize) {
                            uint8_t next[rf::kFrameHeaderSize + 2];
                            if (ReadAt(position, next, sizeof next) != sizeof next) {
                                break;
                            }
                            const auto more = rf::DecodeFrameHeader(next);
                            if (more.frameKind != rf::kVideo ||
                                StartsWithJpeg(next + rf::kFrameHeaderSize, 2) ||
                                ReadAt(position + 12, buffer + length, more.payloadLength) !=
                                    more.payloadLength) {
                                break;
                            }
                            length += more.payloadLength;
                            position += static_cast<int64_t>(rf::kFrameHeaderSize) +
                                        more.payloadLength;
                        }
                        WriteVideo(buffer, length, 1, header.timestamp, maxQueued, 10);
                    } else {
                        if (StartsWithStartCode(buffer, length)) {
                            if (frameOpen) {
                                videoConduit->EndFrame(openStamp, 0);
                            }
                            openStamp = header.timestamp;
                        }
                        frameOpen = WriteVideo(buffer, length, 0, 0, maxQueued, 20) || frameOpen;
                    }
                } else if (header.frameKind == rf::kAudio && length <= kMaxAudioPayload) {
                    if (ReadAt(payloadAt, buffer, length) == length &&
                        Load(client->soundClosed) == 0) {
                        PlayAudio(buffer, length, header.frameType, maxSamples);
                    }
                }
            }
        }
        if (SeekRecord()) {
            atEnd = false;
            frameOpen = false;
        }
        if (atEnd) {
            vlnet::SleepMs(mjpeg ? 50 : 100);
        }
    }
}

bool CAVSource_File::SeekAvi() {
    if (Load(client->seekPending) == 0) {
        return false;
    }
    bool moved = false;
    // Step back three entries (one video and two audio chunks) at a time to a key frame.
    for (int64_t n = static_cast<int64_t>(Load(client->seekTarget)) * 25; n >= 0 && !moved; --n) {
        const auto entry = rf::ReadAviEntry(rf::FileSource(file), aviIndexStart + n * 48);
        uint8_t marker = 0;
        if (!entry || ReadAt(static_cast<int64_t>(entry->offset) + 12, &marker, 1) != 1 ||
            marker != 0x61) {
            continue;
        }
        videoConduit->Clear();
        audioConduit->Clear();
        // The resume point goes in whole, as one closed frame.
        const size_t length = entry->length;
        if (length <= readBufferSize &&
            ReadAt(static_cast<int64_t>(entry->offset) + 8, readBuffer.get(), length) == length) {
            const auto stamp = static_cast<uint32_t>(((n * 48 + 16) / 1200) * 1000);
            Store(client->seekPending, 0); // let the write through
            WriteVideo(readBuffer.get(), length, 1, stamp, -1, 1);
        }
        position = aviIndexStart + (3 * n + 3) * 16;
        moved = true;
    }
    Store(client->seekPending, 0);
    return moved;
}

void CAVSource_File::ReadAviFile() {
    position = aviIndexStart;
    bool atEnd = false;
    const rf::FileSource source(file);
    while (stopFlag == 0) {
        if (!atEnd) {
            const auto entry = rf::ReadAviEntry(source, position);
            if (!entry) {
                EndOfFile(atEnd);
            } else {
                const int64_t next = position + 16;
                const bool video = std::memcmp(entry->id, "00dc", 4) == 0;
                const bool audio = std::memcmp(entry->id, "01wb", 4) == 0;
                const size_t length = entry->length;
                const int64_t dataAt = static_cast<int64_t>(entry->offset) + 8;
                if (video && length <= readBufferSize &&
                    ReadAt(dataAt, readBuffer.get(), length) == length) {
                    const auto stamp = static_cast<uint32_t>(((next - aviIndexStart) / 1200) * 1000);
                    WriteVideo(readBuffer.get(), length, 1, stamp, -1, 10);
                } else if (audio && Load(client->soundClosed) == 0 && length <= readBufferSize &&
                           ReadAt(dataAt, readBuffer.get(), length) == length &&
                           Load(client->audioOn) == 1 && Load(client->speed) == 0) {
                    WritePcm(readBuffer.get(), length); // the chunk is PCM already
                }
                position = next;
            }
        }
        if (SeekAvi()) {
            atEnd = false;
        }
        if (atEnd) {
            vlnet::SleepMs(100);
        }
    }
}

#include "file_source.h"

#include "bitstream/h264_recovery.h"

#include "media/pacing.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "pipeline/conduit.h"

#include <cstring>
#include <new>

using vlnet::Load;
using vlnet::Store;
namespace rf = vlnet::record;

namespace {

constexpr size_t kMjpegBuffer = 4194304;
constexpr size_t kFrameBuffer = 1048576;
constexpr size_t kPcmSamples = 16384; // the longest voice record, G.726-16, at 4 samples a byte
constexpr size_t kPcmPiece = 1024; // the file client's audio conduit holds 2048 bytes

} // namespace

// A null path, or one longer than 255 characters, is not copied at all, rather than cut to a
// different name.
CAVSource_File::CAVSource_File(const char *filePath) {
    if (filePath != nullptr && std::strlen(filePath) < sizeof path) {
        std::memcpy(path, filePath, std::strlen(filePath) + 1);
    }
}

CAVSource_File::~CAVSource_File() {
    // The order matters: the stop request lets the reader's loops end, Join waits for that, and
    // only then can the descriptor they read from be closed.
    RequestStop();
    if (bound.display != nullptr) {
        bound.display->StopDisplay();
    }
    Join();
    if (file >= 0) {
        vlnet::CloseDescriptor(file);
    }
}

// Returns 1 when playback can begin and 0 otherwise. After a failure the descriptor may still be
// open; Release or the destructor closes it.
int32_t CAVSource_File::Start() {
    file = vlnet::OpenForReading(path);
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
    vlnet::StreamDescription &stream = *bound.stream;
    vlnet::PlaybackCommands &playback = *bound.playback;
    // These values are stored before StartDisplay, so the display finds the codec, rate and time
    // base in place.
    fileKind = info->kind;
    Store(stream.videoCodec, info->videoCodec);
    Store(stream.frameRate, info->frameRate);
    Store(playback.totalSeconds, info->totalSeconds);
    Store(playback.currentSeconds, 0);
    Store(playback.baseTimestamp, info->baseTimestamp);
    if (fileKind == rf::FileKind::Avi) {
        const auto start = rf::FindAviIndex(source);
        if (!start) {
            return 0; // the chunk sizes lead outside the file
        }
        // An AVI index stays in the file and is read entry by entry from here; the other kinds
        // keep theirs in memory.
        aviIndexStart = *start;
    } else {
        Store(stream.audioCodec, info->audioCodec);
        Store(stream.streamWidth, info->width);
        Store(stream.streamHeight, info->height);
        Store(stream.serverBanner, info->serverBanner);
        index = std::move(info->index);
    }

    readBufferSize = fileKind == rf::FileKind::Mjpeg ? kMjpegBuffer : kFrameBuffer;
    // With nothrow a failed allocation gives null, which the check below turns into a return of 0
    // instead of an exception.
    readBuffer.reset(new (std::nothrow) uint8_t[readBufferSize]);
    pcm.reset(new (std::nothrow) int16_t[kPcmSamples]);
    if (!readBuffer || !pcm || bound.display == nullptr) {
        return 0;
    }
    soundOnly = fileKind != rf::FileKind::Avi && fileKind != rf::FileKind::Legacy &&
                info->videoCodec == rf::kNoVideoCodec;
    if (soundOnly) {
        // A recording of a stream without video: its sound plays, no picture, no decoder.
        soundTransport = std::make_unique<vlnet::FileTransport>(playback, *this);
        return 1;
    }
    // Legacy files name no codec: no decoder, no playback.
    if (!bound.display->StartDisplay()) {
        readBuffer.reset();
        return 0;
    }
    return 1;
}

void CAVSource_File::Stop() {
    if (bound.display != nullptr) {
        bound.display->StopDisplay();
    }
    StopBase();
}

void CAVSource_File::Release() {
    // Setting the descriptor to -1 keeps the destructor from closing it a second time. The reader
    // thread must have ended, since it uses the descriptor and both buffers.
    if (file >= 0) {
        vlnet::CloseDescriptor(file);
        file = -1;
    }
    readBuffer.reset();
    pcm.reset();
}

void CAVSource_File::Run() {
    vlnet::ResetPacer(bound.playback->pacer, Load(bound.stream->frameRate));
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

// Ends the waits in the write and pacing loops: a seek makes the item in hand worthless, and the
// seek is served only once the loop gets back to it.
bool CAVSource_File::Abandon() const {
    return StopRequested() || Load(bound.playback->seekPending) != 0;
}

bool CAVSource_File::WriteVideo(const uint8_t *data, size_t length, uint32_t timestamp,
                                bool keyPoint, int32_t maxQueued, uint32_t retryMs,
                                bool recovering) {
    const uint32_t flags = (keyPoint ? vlnet::kFrameKeyPoint : 0) |
                           (recovering ? vlnet::kFrameRecovering : 0) |
                           (seekMark ? vlnet::kFrameSeekPoint : 0);
    while (!Abandon()) {
        if ((maxQueued < 0 || videoConduit->GetFrameCount() <= maxQueued) &&
            videoConduit->Write(data, static_cast<int32_t>(length), 1, timestamp, flags)) {
            seekMark = false;
            return true;
        }
        vlnet::SleepMs(retryMs);
    }
    return false;
}

void CAVSource_File::WritePcm(const uint8_t *data, size_t length) {
    while (length > 0 && !Abandon()) {
        // A refused piece is offered again after 10 ms, and the pointer moves only on success, so
        // no sound is lost or repeated. 1024 samples are 2048 bytes and go as two pieces; a seek
        // or stop drops the rest.
        const size_t piece = std::min(length, kPcmPiece);
        if (audioConduit->Write(data, static_cast<int32_t>(piece), 0, 0, 0)) {
            data += piece;
            length -= piece;
        } else {
            vlnet::SleepMs(10);
        }
    }
}

bool CAVSource_File::SoundForDevice() const {
    return Load(bound.audio->soundClosed) == 0 && Load(bound.audio->audioOn) == 1 &&
           Load(bound.playback->speed) == 0;
}

bool CAVSource_File::SoundForHost() const {
    // Whether or not a callback is set yet: one set just after the open still gets the sound of
    // the first picture it gets. What no callback takes is dropped at its picture.
    return bound.fileSound != nullptr && Load(bound.playback->speed) == 0;
}

size_t CAVSource_File::DecodeVoice(const uint8_t *frame, size_t length, uint32_t codec,
                                   bool wanted) {
    VoiceDecoder &decoder = (codec == 1 || codec == 2) ? g711 : g726;
    if (!audioReady) {
        // A failed reset is tried again with the next audio frame.
        if (!decoder.Reset(static_cast<int>(codec))) {
            return 0;
        }
        audioReady = true;
    }
    // The frame's own length word must agree with the bytes that were read.
    if (!wanted || length < 4 || 4 + 2 * static_cast<size_t>(rf::GetLe16(frame + 2)) > length) {
        return 0;
    }
    const int samples = decoder.Decode(frame, pcm.get(), static_cast<int>(kPcmSamples));
    // Any frame that fits the PCM buffer plays: standard servers send 1024 samples a packet.
    // A frame the decoder cannot take is dropped.
    return samples > 0 ? static_cast<size_t>(samples) : 0;
}

void CAVSource_File::PlayVoice(const rf::RecordFrameReader::Item &item) {
    const bool device = SoundForDevice();
    const bool host = SoundForHost();
    const size_t samples = DecodeVoice(item.payload.data(), item.payload.size(),
                                       item.header.frameType, device || host);
    if (samples == 0) {
        return;
    }
    if (host) {
        // The voice record plays with the picture recorded before it: its own stamp is on the
        // device's clock, not the pictures'.
        const uint32_t at =
            item.afterVideo ? item.videoTimestamp : Load(bound.playback->baseTimestamp);
        bound.fileSound->Add(pcm.get(), samples,
                             static_cast<int64_t>(at - Load(bound.playback->baseTimestamp)) * 1000);
    }
    if (device) {
        WritePcm(reinterpret_cast<const uint8_t *>(pcm.get()), samples * 2);
    }
}

void CAVSource_File::FollowSound(const uint8_t *frame, size_t length, uint32_t codec,
                                 uint32_t timestamp) {
    const bool device = SoundForDevice();
    const bool host = SoundForHost();
    const size_t samples = DecodeVoice(frame, length, codec, device || host);
    const int32_t speed = Load(bound.playback->speed);
    if (device && samples > 0) {
        WritePcm(reinterpret_cast<const uint8_t *>(pcm.get()), samples * 2);
        vlnet::Anchor(soundPacer, timestamp, speed); // the sound device set the pace
    } else {
        for (uint32_t wait = vlnet::StampWait(soundPacer, timestamp, speed);
             wait > 0 && !Abandon(); wait = vlnet::StampWait(soundPacer, timestamp, speed)) {
            vlnet::SleepMs(std::min<uint32_t>(wait, 100));
        }
    }
    if (host && samples > 0 && Load(bound.playback->playState) == VLNET_PLAY && !Abandon()) {
        bound.fileSound->Now(pcm.get(), samples,
                             static_cast<int64_t>(timestamp - Load(bound.playback->baseTimestamp)) *
                                 1000);
    }
    const bool held = Load(bound.playback->playState) != VLNET_PLAY;
    soundTransport->AfterPicture(timestamp, false);
    if (held) {
        soundPacer.anchored = false; // the time paused or stepped does not count
    }
}

// The host is told once per arrival at the end, not on each idle pass; a seek that moves clears
// atEnd, so the next arrival is told again.
void CAVSource_File::EndOfFile(bool &atEnd) {
    if (!atEnd) {
        bound.events->NotifyEndOfFile();
    }
    atEnd = true;
}

bool CAVSource_File::SeekRecord(rf::RecordFrameReader &reader) {
    vlnet::PlaybackCommands &playback = *bound.playback;
    if (Load(playback.seekPending) == 0) {
        return false;
    }
    const uint32_t seconds = Load(playback.seekTarget);
    const uint32_t target = seconds * 1000 + Load(playback.baseTimestamp);
    Store(playback.currentSeconds, seconds);
    bool moved = false;
    for (const rf::RecordIndexEntry &entry : index) {
        if (entry.timestamp > target) {
            videoConduit->Clear();
            audioConduit->Clear();
            if (bound.fileSound != nullptr) {
                bound.fileSound->Seeked();
            }
            seekMark = true;
            reader.Seek(entry.offset);
            soundPacer.anchored = false;
            moved = true;
            break;
        }
    }
    Store(playback.seekPending, 0);
    return moved;
}

void CAVSource_File::ReadRecordFile(bool mjpeg) {
    const rf::FileSource source(file);
    rf::RecordFrameReader reader(source, {readBuffer.get(), readBufferSize});
    reader.Seek((mjpeg || index.empty()) ? static_cast<int64_t>(rf::kFileHeaderSize)
                                         : index.front().offset);
    bool atEnd = false;
    const int32_t maxQueued = mjpeg ? 3 : 5;
    const uint32_t retryMs = mjpeg ? 10 : 20;

    uint64_t passedOver = 0;
    // A recording of an intra-refresh stream begins at a recovery point: its pictures are judged
    // from the frames' own bytes, as the live depacketiser judged them (the file says nothing).
    const bool h264 = !mjpeg && Load(bound.stream->videoCodec) == VLNET_VIDEO_H264;
    vlnet::H264RecoveryTracker recovery;
    while (!StopRequested()) {
        if (!atEnd) {
            const auto item = reader.Next();
            if (reader.FramesPassedOver() != passedOver) {
                // Too large for any decode buffer: it cannot be shown.
                bound.stats->Count(bound.stats->framesDropped,
                                   reader.FramesPassedOver() - passedOver);
                passedOver = reader.FramesPassedOver();
            }
            if (item) {
                if (item->frameKind == rf::kVideo) {
                    const bool recovering =
                        h264 && recovery.AnnexBFrame(item->payload.data(), item->payload.size());
                    WriteVideo(item->payload.data(), item->payload.size(), item->header.timestamp,
                               item->keyFrame, maxQueued, retryMs, recovering);
                } else if (soundOnly) {
                    FollowSound(item->payload.data(), item->payload.size(),
                                item->header.frameType, item->header.timestamp);
                } else {
                    PlayVoice(*item);
                }
            } else {
                EndOfFile(atEnd);
            }
        }
        if (SeekRecord(reader)) {
            atEnd = false;
            recovery.Reset(); // decoding starts again at an index point
        }
        if (atEnd) {
            vlnet::SleepMs(mjpeg ? 50 : 100);
        }
    }
}

bool CAVSource_File::SeekAvi() {
    vlnet::PlaybackCommands &playback = *bound.playback;
    if (Load(playback.seekPending) == 0) {
        return false;
    }
    bool moved = false;
    // Step back three entries (one video and two audio chunks) at a time to a key frame.
    for (int64_t n = static_cast<int64_t>(Load(playback.seekTarget)) * 25; n >= 0 && !moved; --n) {
        // Each index entry is 16 bytes, so a group of three is 48, and a second is taken as 25
        // groups: a target of 10 seconds starts at n = 250, byte 12000 of the index.
        const auto entry = rf::ReadAviEntry(rf::FileSource(file), aviIndexStart + n * 48);
        uint8_t start[5] = {};
        // The 8 bytes skipped are the chunk's own id and size; the key-frame test needs just the
        // first 5 bytes of data.
        if (!entry || ReadAt(static_cast<int64_t>(entry->offset) + 8, start, sizeof start) !=
                          sizeof start ||
            !rf::IsAviKeyChunk(start)) {
            continue;
        }
        videoConduit->Clear();
        audioConduit->Clear();
        // The resume point goes in whole, as one closed frame.
        const size_t length = entry->length;
        if (length <= readBufferSize &&
            ReadAt(static_cast<int64_t>(entry->offset) + 8, readBuffer.get(), length) == length) {
            // Gives the stamp ReadAviFile would give this entry: for n = 250, 12016 / 1200 is 10,
            // so 10000 ms.
            const auto stamp = static_cast<uint32_t>(((n * 48 + 16) / 1200) * 1000);
            // WriteVideo gives up at once while a seek is pending, so the flag has to go down
            // before the call.
            Store(playback.seekPending, 0); // let the write through
            WriteVideo(readBuffer.get(), length, stamp, true, -1, 1);
        }
        // Resumes at the next group, since the key frame has been written: n = 250 gives 753
        // entries, or byte 12048. The group's two audio chunks are skipped.
        position = aviIndexStart + (3 * n + 3) * 16;
        moved = true;
    }
    Store(playback.seekPending, 0);
    return moved;
}

void CAVSource_File::ReadAviFile() {
    position = aviIndexStart;
    bool atEnd = false;
    const rf::FileSource source(file);
    while (!StopRequested()) {
        if (!atEnd) {
            const auto entry = rf::ReadAviEntry(source, position);
            if (!entry) {
                EndOfFile(atEnd);
            } else {
                const int64_t next = position + 16;
                // The ids are four bytes without a terminator, hence memcmp. An entry with another
                // id is passed over.
                const bool video = std::memcmp(entry->id, "00dc", 4) == 0;
                const bool audio = std::memcmp(entry->id, "01wb", 4) == 0;
                const size_t length = entry->length;
                const int64_t dataAt = static_cast<int64_t>(entry->offset) + 8;
                if (video && length <= readBufferSize &&
                    ReadAt(dataAt, readBuffer.get(), length) == length) {
                    // 1200 index bytes are 25 groups, and the division drops the remainder, so
                    // stamps move in whole seconds: group 24 gives 1168 / 1200 = 0, group 25 gives
                    // 1216 / 1200 = 1, or 1000 ms.
                    const auto stamp = static_cast<uint32_t>(((next - aviIndexStart) / 1200) * 1000);
                    WriteVideo(readBuffer.get(), length, stamp,
                               rf::IsAviKeyChunk({readBuffer.get(), length}), -1, 10);
                } else if (audio && Load(bound.audio->soundClosed) == 0 &&
                           length <= readBufferSize &&
                           ReadAt(dataAt, readBuffer.get(), length) == length &&
                           Load(bound.audio->audioOn) == 1 && Load(bound.playback->speed) == 0) {
                    WritePcm(readBuffer.get(), length); // the chunk is PCM already
                }
                // Moves on whether or not the chunk was used, so one that is too large or cannot
                // be read costs only itself.
                position = next;
            }
        }
        // Comes after the position has moved on, so that the place a seek chooses is the one that
        // stands.
        if (SeekAvi()) {
            atEnd = false;
        }
        if (atEnd) {
            vlnet::SleepMs(100);
        }
    }
}

#include "av_display.h"

#include "core/client_context.h"
#include "core/library_state.h"
#include "media/jpeg_encoder.h"
#include "media/overlay.h"
#include "record/create_full_path.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "source/conduit.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using vlnet::Load;
using vlnet::Store;

namespace {

constexpr int32_t kMjpeg = VLNET_VIDEO_MJPEG;
constexpr int32_t kH264 = VLNET_VIDEO_H264;
constexpr int32_t kMpeg4 = VLNET_VIDEO_MPEG4;
constexpr uint32_t kRateWindowMs = 4000;

// Whether a sequence parameter set comes before the frame's first slice. The maker's devices
// open a key frame with it; standard encoders put an access unit delimiter or SEI first.
bool SpsBeforeFirstSlice(const uint8_t *frame, size_t length) {
    for (size_t at = 0; at + 3 < length; ++at) {
        if (frame[at] != 0 || frame[at + 1] != 0 || frame[at + 2] != 1) {
            continue;
        }
        const unsigned type = frame[at + 3] & 0x1FU;
        if (type == 7) {
            return true;
        }
        if (type >= 1 && type <= 5) {
            return false;
        }
        at += 3;
    }
    return false;
}

int32_t FrameBufferSizeFor(int32_t codec) {
    switch (codec) {
    case kMjpeg:
        return 4194304;
    case kH264:
        return 1048576;
    case kMpeg4:
        return 2097152;
    default:
        return 0;
    }
}

// Catch-up sleep of the MPEG-4 loop: d = ms since the last picture, e = frames beyond the
// rebuffering level. The fuller the queue and the longer since the last picture, the less it
// waits.
uint32_t Mpeg4CatchUpSleep(uint32_t d, int32_t e) {
    if (d == 0) {
        return e < 5 ? 20 : e < 15 ? 10 : 1;
    }
    if (d < 10) {
        if (e < 2) {
            return 20;
        }
        if (e == 2) {
            return 15;
        }
        if (e == 3) {
            return 10;
        }
        return e <= 7 ? 1 : 0;
    }
    if (d < 20) {
        return e < 3 ? 1 : 0;
    }
    return 0;
}

} // namespace

// What one run of the decode loop keeps between passes.
struct CAVDisplay::LoopState {
    int32_t codec = 0;
    bool live = true;
    bool libavcodec = false;
    int32_t minimum = 2;
    bool catchUp = true;
    bool resync = false;
    int32_t framesLeft = 0;
    uint32_t timestamp = 0;
    int32_t frameLength = 0; // of the frame being decoded, in frameBuffer
    int32_t excess = 0; // queued frames beyond the rebuffering level (MPEG-4 pacing)
    // MPEG-4 live pacing
    uint32_t startTick = 0;
    uint32_t count = 0;
    uint32_t lastShownTick = 0;
    // libavcodec decode-rate window
    uint32_t rateWindowStart = 0;
    uint32_t rateCount = 0;
};

CAVDisplay::CAVDisplay() = default;

CAVDisplay::~CAVDisplay() {
    StopThread();
    DestroyDecoder();
}

void CAVDisplay::BindClient(ClientContext *owner) {
    client = owner;
    videoConduit = owner->videoConduit;
    presenter = vlnet::CreatePresenter(owner);
    // The host's layer when one is registered now, else the built-in one.
    VLNET_DrawCallback layer = vlnet::Library().drawCallback.load();
    presenter->SetDrawLayer(layer != nullptr ? layer : &vlnet::DrawOverlay, owner);
}

int32_t CAVDisplay::CreateDecoder() {
    DestroyDecoder();
    stopRequested = 0;
    decoderCodec = Load(client->videoCodec);
    frameBufferSize = FrameBufferSizeFor(decoderCodec);
    if (frameBufferSize == 0) {
        return 0;
    }
    frameBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(frameBufferSize)]);
    if (!frameBuffer) {
        frameBufferSize = 0;
        return 0;
    }
    if (decoderCodec == kMpeg4 &&
        (Load(client->streamWidth) == 0 || Load(client->streamHeight) == 0)) {
        Store(client->streamWidth, 1280);
        Store(client->streamHeight, 720);
    }
    decoder = MakeDecoder(decoderCodec);
    if (!decoder) {
        DestroyDecoder();
        return 0;
    }
    return 1;
}

std::unique_ptr<vlnet::VideoDecoder> CAVDisplay::MakeDecoder(int32_t codec) {
    const uint32_t width = Load(client->streamWidth);
    const uint32_t height = Load(client->streamHeight);
    switch (codec) {
    case kH264:
        return vlnet::CreateH264Decoder(width, height, Load(client->bitRate), &backend);
    case kMjpeg:
        return vlnet::CreateMjpegDecoder(width, height);
    case kMpeg4:
        return vlnet::CreateMpeg4Decoder(width, height);
    default:
        return nullptr;
    }
}

void CAVDisplay::DestroyDecoder() {
    decoder.reset();
    frameBuffer.reset();
    frameBufferSize = 0;
}

void CAVDisplay::StopThread() {
    stopRequested = 1;
    if (videoConduit != nullptr) {
        videoConduit->Wake(); // an idle live loop returns from its wait now
    }
    Join();
}

bool CAVDisplay::Rebuffer(LoopState &loop) {
    const int32_t level = Load(client->restoreFrame);
    if (loop.codec == kMjpeg) {
        return true;
    }
    if (level <= 0) {
        if (loop.codec == kH264 && loop.framesLeft > 1) {
            loop.catchUp = true;
        }
        return true;
    }
    const int32_t queued = videoConduit->GetFrameCount();
    Store(client->queuedFrames, queued);
    loop.excess = queued - level;
    if (queued > level) {
        loop.catchUp = true;
        loop.minimum = 2;
        return true;
    }
    if (static_cast<uint32_t>(queued) < static_cast<uint32_t>(loop.minimum)) {
        loop.catchUp = true;
        uint32_t pause = 10;
        if (loop.codec == kH264) {
            loop.minimum = loop.libavcodec ? level : std::min(level, 50);
        } else {
            loop.minimum = level > 50 ? 50 : loop.minimum;
            pause = 1;
        }
        vlnet::SleepMs(pause);
        return false;
    }
    loop.minimum = 2;
    return true;
}

bool CAVDisplay::PassesResync(LoopState &loop, int32_t length) {
    if (!loop.resync) {
        return true;
    }
    if (loop.codec == kH264) {
        // Decoding may restart only at a sequence parameter set.
        if (!SpsBeforeFirstSlice(frameBuffer.get(), static_cast<size_t>(length))) {
            return false;
        }
        if (decoder && loop.libavcodec) {
            decoder->Flush();
        }
    } else if (loop.codec == kMpeg4 && length > 32) {
        return false; // wait for a configuration header
    }
    loop.resync = false;
    loop.catchUp = true;
    return true;
}

void CAVDisplay::ViewOff(LoopState &loop) {
    switch (loop.codec) {
    case kH264:
        if (!loop.libavcodec) {
            decoder.reset(); // the fallback decoder is rebuilt when video is wanted again
        }
        loop.resync = true;
        break;
    case kMpeg4:
        if (decoder) {
            decoder.reset();
            loop.resync = true;
        }
        break;
    default:
        decoder.reset();
        break;
    }
    Store(client->drawing, 0);
}

bool CAVDisplay::EnsureDecoder(LoopState &loop) {
    if (decoder) {
        return true;
    }
    decoder = MakeDecoder(loop.codec);
    if (decoder) {
        loop.catchUp = true;
    }
    return decoder != nullptr;
}

void CAVDisplay::PaceLive(LoopState &loop) {
    FramePacer &pacer = client->pacer;
    if (loop.codec == kMpeg4) {
        const uint32_t interval = 1000 / Load(client->frameRate);
        const uint32_t now = vlnet::GetTickCountMs();
        if (loop.catchUp) {
            const uint32_t pause = Mpeg4CatchUpSleep(now - loop.lastShownTick, loop.excess);
            if (pause > 0) {
                vlnet::SleepMs(pause);
            }
            loop.startTick = vlnet::GetTickCountMs();
            loop.count = 0;
            loop.catchUp = false;
        } else {
            const int64_t wait = static_cast<int64_t>(interval) * loop.count -
                                 static_cast<int32_t>(now - loop.startTick);
            if (wait >= 10) {
                vlnet::SleepMs(static_cast<uint32_t>(wait));
            }
        }
        ++loop.count;
        return;
    }
    if (loop.catchUp) {
        loop.catchUp = false;
        if (loop.libavcodec) {
            vlnet::RestartPacer(pacer);
        } else {
            vlnet::SleepMs(1);
        }
        return;
    }
    vlnet::PaceFrame(pacer, 0);
}

void CAVDisplay::FileControls(uint32_t timestamp, bool pace, const vlnet::Picture &picture) {
    Store(client->currentSeconds, (timestamp - Load(client->baseTimestamp)) / 1000);
    bool resumed = false;
    while (Load(client->playState) == VLNET_PAUSE && !StopWanted()) {
        if (Load(client->seekWhilePaused) != 0) {
            // Show one picture of the new position once the reader has moved there.
            Store(client->seekWhilePaused, 0);
            for (int i = 0; i < 10 && Load(client->seekPending) != 0 && !StopWanted(); ++i) {
                vlnet::SleepMs(100);
            }
            break;
        }
        ServeSnapshot(picture);
        vlnet::SleepMs(100);
        resumed = true;
    }
    if (Load(client->playState) == VLNET_STEP) {
        while (!StopWanted()) {
            ServeSnapshot(picture);
            vlnet::SleepMs(100);
            if (Load(client->stepRequest) != 0) {
                Store(client->stepRequest, 0);
                break;
            }
            if (Load(client->playState) != VLNET_STEP) {
                break;
            }
        }
        vlnet::RestartPacer(client->pacer);
    } else if (resumed) {
        vlnet::RestartPacer(client->pacer);
    }
    if (pace) {
        vlnet::PaceFrame(client->pacer, Load(client->speed));
    }
}

void CAVDisplay::OnPicture(const vlnet::Picture &picture) {
    LoopState &loop = *loop_;
    const bool isFile = Load(client->isFile) != 0;
    const bool viewOn = Load(client->params.viewOn) == 1;
    const auto show = [&] {
        Store(client->drawing, 1);
        presenter->ShowPicture(Load(client->params.videoWnd), picture);
        Store(client->drawing, 0);
    };
    if (loop.codec == kMjpeg) {
        if (viewOn) {
            Store(client->pictureWidth, picture.width);
            Store(client->pictureHeight, picture.height);
            show();
        }
        ServeSnapshot(picture);
        const int32_t speed = isFile ? Load(client->speed) : (loop.framesLeft > 1 ? 1 : 0);
        vlnet::PaceFrame(client->pacer, speed);
        if (isFile) {
            FileControls(loop.timestamp, false, picture);
        }
        return;
    }
    if (loop.libavcodec) {
        ++loop.rateCount;
        const uint32_t now = vlnet::GetTickCountMs();
        if (now - loop.rateWindowStart >= kRateWindowMs) {
            Store(client->decodeRateX100, static_cast<int32_t>(loop.rateCount * 100 / 4));
            loop.rateCount = 0;
            loop.rateWindowStart = now;
        }
    }
    Store(client->pictureWidth, picture.width);
    Store(client->pictureHeight, picture.height);
    if (!isFile) {
        PaceLive(loop);
    }
    if (viewOn) {
        show();
    }
    ServeSnapshot(picture);
    if (loop.codec == kMpeg4) {
        loop.lastShownTick = vlnet::GetTickCountMs();
    }
    if (isFile) {
        FileControls(loop.timestamp, true, picture);
    }
}

void CAVDisplay::SetWindow(VLNET_WND window) {
    if (window == Load(client->params.videoWnd)) {
        return;
    }
    Store(client->params.videoWnd, window);
    if (window != 0 && presenter) {
        presenter->SetWindow(window); // the next picture makes its surfaces for this window
    }
}

int32_t CAVDisplay::RequestSnapshot(const char *path) {
    if (path == nullptr || std::strlen(path) >= sizeof client->snapshotPath ||
        !vlnet::CreateFullPath(path)) {
        return 0;
    }
    const std::lock_guard<std::mutex> guard(snapshotLock);
    vlnet::CopyField(client->snapshotPath, path);
    snapshotPending = 1;
    return 1;
}

void CAVDisplay::ServeSnapshot(const vlnet::Picture &picture) {
    if (snapshotPending.load(std::memory_order_relaxed) == 0) {
        return;
    }
    if (loop_ != nullptr && loop_->codec == kMjpeg) {
        // A Motion JPEG snapshot is the received image itself.
        SaveSnapshotRaw(frameBuffer.get(), static_cast<size_t>(loop_->frameLength));
    } else {
        SaveSnapshotJpeg(picture);
    }
}

namespace {

void WriteSnapshot(const char *path, const uint8_t *bytes, size_t length) {
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) {
        vlnet::DebugOutput("snapshot file cannot be created\n");
        return;
    }
    if (std::fwrite(bytes, 1, length, file) != length) {
        vlnet::DebugOutput("snapshot file cannot be written\n");
    }
    std::fclose(file);
}

} // namespace

void CAVDisplay::SaveSnapshotJpeg(const vlnet::Picture &picture) {
    const std::lock_guard<std::mutex> guard(snapshotLock);
    snapshotPending = 0;
    // The encoder reads chroma at half the luma stride; repack when the decoder's rows differ.
    const vlnet::Picture *source = &picture;
    vlnet::Picture packed{};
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
    if (vlnet::EncodeJpeg(source->yStride, source->y, source->u, source->v, source->width,
                          source->height, jpeg) != 0) {
        vlnet::DebugOutput("snapshot picture cannot be encoded\n");
        return;
    }
    WriteSnapshot(client->snapshotPath, jpeg.data(), jpeg.size());
}

void CAVDisplay::SaveSnapshotRaw(const uint8_t *frame, size_t length) {
    // Taken under the lock, so the path cannot change while the file is written.
    const std::lock_guard<std::mutex> guard(snapshotLock);
    snapshotPending = 0;
    WriteSnapshot(client->snapshotPath, frame, length);
}

void CAVDisplay::Thread() {
    ThreadStarted();
    LoopState loop;
    loop.codec = decoderCodec;
    if (!frameBuffer || (loop.codec != kH264 && loop.codec != kMjpeg && loop.codec != kMpeg4)) {
        return;
    }
    loop.live = Load(client->isFile) == 0;
    loop.libavcodec = loop.codec == kH264 && backend == vlnet::H264Backend::Libavcodec;
    loop.rateWindowStart = vlnet::GetTickCountMs();
    loop_ = &loop;
    if (loop.codec != kMjpeg) {
        const uint32_t rate = Load(client->frameRate);
        if (rate == 0 || rate > 30) {
            Store(client->frameRate, 30);
        }
    }
    if (loop.live && (loop.libavcodec || loop.codec == kMjpeg)) {
        vlnet::ResetPacer(client->pacer, Load(client->frameRate) - 1);
    }
    // A live stream wakes the loop with each frame, so its idle wait can be long; file
    // playback keeps its short polling period.
    const uint32_t idleSleep = loop.live ? 500 : loop.codec == kH264 ? 20 : 10;

    while (!StopWanted()) {
        if (loop.live && Load(client->params.viewOn) != 1) {
            // Nothing is shown. The receiver queues no frames meanwhile and starts again at a
            // key frame once the view is on, and that first frame wakes this wait.
            videoConduit->DropFrames();
            ViewOff(loop);
            videoConduit->WaitForData(static_cast<int32_t>(idleSleep));
            continue;
        }
        if (!Rebuffer(loop)) {
            continue;
        }
        ConduitFrameInfo info{};
        int32_t framesLeft = 0;
        const int32_t length =
            videoConduit->ReadFrame(frameBuffer.get(), frameBufferSize, &framesLeft, &info, 60);
        if (length == 0) {
            if (info.length > frameBufferSize) {
                // It would block the queue for good; nothing can decode it anyway.
                vlnet::DebugOutput("frame of %d bytes dropped: larger than the decode buffer\n",
                                   info.length);
                videoConduit->DiscardFrame();
                continue;
            }
            if (loop.live) {
                // Woken by the next frame, so a live picture does not wait out a polling period.
                videoConduit->WaitForData(static_cast<int32_t>(idleSleep));
            } else {
                vlnet::SleepMs(idleSleep);
            }
            continue;
        }
        loop.framesLeft = framesLeft;
        loop.timestamp = info.timestamp;
        loop.frameLength = length;
        if (!PassesResync(loop, length)) {
            continue;
        }
        if (Load(client->params.viewOn) != 1) {
            ViewOff(loop);
            continue;
        }
        if (!EnsureDecoder(loop)) {
            continue;
        }
        const vlnet::DecodeStatus status =
            decoder->Decode(frameBuffer.get(), static_cast<size_t>(length), *this);
        if (status == vlnet::DecodeStatus::Broken) {
            vlnet::DebugOutput("decoder broken; creating it again\n");
            decoder.reset();
            if (!EnsureDecoder(loop)) {
                break;
            }
        }
    }
    loop_ = nullptr;
}

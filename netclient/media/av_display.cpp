#include "av_display.h"

#include "media/overlay.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "pipeline/conduit.h"
#include "record/record_format.h"

#include <new>

using vlnet::Load;
using vlnet::Store;

namespace {
constexpr uint32_t kRateWindowMs = 4000;
// A live stream wakes the loop with each frame, so its idle wait can be long.
constexpr uint32_t kLiveIdleMs = 500;
} // namespace

// What one run of the decode loop keeps between passes.
struct CAVDisplay::LoopState {
    bool live = true;
    // Set when the view goes off under resyncAfterViewOff; frames are then skipped up to the next
    // key point.
    bool resync = false;
    int32_t framesLeft = 0;
    uint32_t timestamp = 0;
    int32_t frameLength = 0; // of the frame being decoded, in frameBuffer
};

CAVDisplay::CAVDisplay() = default;

CAVDisplay::~CAVDisplay() {
    // The thread uses the decoder and the frame buffer, so it has to end before they are freed.
    StopThread();
    DestroyDecoder();
}

void CAVDisplay::Bind(const DisplayBinding &binding) {
    bound = binding;
    presenter = vlnet::CreatePresenter(binding.view);
    if (binding.hostLayer != nullptr) {
        presenter->SetDrawLayer(binding.hostLayer, binding.handle, binding.hostLayerUser);
    } else {
        presenter->SetDrawLayer(&vlnet::DrawOverlay, binding.handle, binding.view);
    }
}

void CAVDisplay::ReportNoVideo(uint8_t codec) {
    const bool absent = codec == VLNET_VIDEO_NONE;
    const char *why = absent                       ? "no video track"
                      : codec == VLNET_VIDEO_H265 ? "video codec H.265 needs libavcodec"
                                                  : "video codec not supported";
    vlnet::DebugOutput("%s\n", why);
    // The reason is stored before the event goes out, so a host that reacts to the event can
    // already read it.
    if (bound.failure != nullptr) {
        bound.failure->Set(absent ? VLNET_FAILURE_NO_VIDEO : VLNET_FAILURE_UNDECODABLE, why);
    }
    if (bound.events != nullptr) {
        bound.events->Notify(VLNET_NOTIFY_VIDEO,
                             absent ? VLNET_VIDEO_ABSENT : VLNET_VIDEO_UNDECODABLE);
    }
}

void CAVDisplay::ReportDecoderLost() {
    const char *why = "decoder failed and could not be made again";
    vlnet::DebugOutput("%s; the decode thread ends\n", why);
    Store(bound.view->noDecoder, 1); // a live source queues no more frames for display
    if (bound.failure != nullptr) {
        bound.failure->Set(VLNET_FAILURE_UNDECODABLE, why);
    }
    if (bound.events != nullptr) {
        bound.events->Notify(VLNET_NOTIFY_VIDEO, VLNET_VIDEO_DECODER_LOST);
    }
}

bool CAVDisplay::StartDisplay() {
    const uint8_t codec = Load(bound.stream->videoCodec);
    // Only a live stream is checked up front. A file with an undecodable codec goes on to
    // CreateDecoder and makes the start fail instead.
    if (!bound.isFile && !vlnet::CanDecode(codec)) {
        Store(bound.view->noDecoder, 1);
        ReportNoVideo(codec);
        return true;
    }
    // Clears what an earlier start or a lost decoder left set.
    Store(bound.view->noDecoder, 0);
    if (CreateDecoder() != 1) {
        return false;
    }
    if (!StartThread()) {
        DestroyDecoder();
        return false;
    }
    return true;
}

void CAVDisplay::StopDisplay() {
    StopThread();
    DestroyDecoder();
}

std::unique_ptr<vlnet::VideoDecoder> CAVDisplay::MakeDecoder() {
    uint32_t width = Load(bound.stream->streamWidth);
    uint32_t height = Load(bound.stream->streamHeight);
    // Takes the codec noted by CreateDecoder, not the stream's current one, so a decoder made
    // again in mid-run matches the rules and buffer chosen at the start.
    auto made = vlnet::CreateVideoDecoder(decoderCodec, width, height, Load(bound.stream->bitRate));
    Store(bound.stream->streamWidth, width); // a decoder that needs a size may have set one
    Store(bound.stream->streamHeight, height);
    return made;
}

int32_t CAVDisplay::CreateDecoder() {
    DestroyDecoder();
    decoderCodec = Load(bound.stream->videoCodec);
    decoder = MakeDecoder();
    if (!decoder) {
        return 0;
    }
    // Kept as a copy because the loop still consults the rules while the view is off and the
    // decoder may be gone.
    rules = decoder->Rules();
    haveRules = true;
    frameBufferSize = rules.frameBufferSize;
    frameBuffer = vlnet::PageBuffer<uint8_t>(static_cast<size_t>(frameBufferSize));
    if (frameBuffer.empty()) {
        DestroyDecoder();
        return 0;
    }
    return 1;
}

void CAVDisplay::DestroyDecoder() {
    decoder.reset();
    frameBuffer = {};
    frameBufferSize = 0;
    haveRules = false;
}

void CAVDisplay::StopThread() {
    // The stop is requested before the wake; the other way round, the loop could wake, see no stop
    // and go back to waiting.
    RequestStop();
    if (bound.videoConduit != nullptr) {
        bound.videoConduit->Wake(); // an idle live loop returns from its wait now
    }
    Join();
}

bool CAVDisplay::PassesResync(LoopState &loop, bool keyPoint) {
    if (!loop.resync) {
        return true;
    }
    if (!keyPoint) {
        return false; // decoding may restart only where the producer marked a key point
    }
    // The decoder may be missing here, since ViewOff can drop it and EnsureDecoder runs only later
    // in the pass.
    if (decoder && rules.flushAtResync) {
        decoder->Flush();
    }
    loop.resync = false;
    pacing_->CatchUp();
    return true;
}

// Runs again on each pass that finds the view off, so its steps must stay harmless when repeated.
// The frame buffer and rules are kept for the restart.
void CAVDisplay::ViewOff(LoopState &loop) {
    if (!rules.keepWhileViewOff) {
        decoder.reset(); // made again when video is wanted
    }
    if (rules.resyncAfterViewOff) {
        loop.resync = true;
    }
    Store(bound.view->drawing, 0);
}

bool CAVDisplay::EnsureDecoder() {
    if (decoder) {
        return true;
    }
    decoder = MakeDecoder();
    if (decoder) {
        pacing_->CatchUp();
    }
    return decoder != nullptr;
}

void CAVDisplay::Show(const vlnet::Picture &picture) {
    Store(bound.view->drawing, 1);
    // The window is read anew for each picture, so a change by SetWindow takes effect without
    // stopping the thread.
    presenter->ShowPicture(Load(bound.view->videoWnd), picture);
    bound.stats->Count(bound.stats->picturesShown);
    Store(bound.view->drawing, 0);
}

void CAVDisplay::CountDecodeRate() {
    ++rateCount_;
    const uint32_t now = vlnet::GetTickCountMs();
    // Unsigned subtraction stays right when the tick count wraps: from 4294964296 to 1000 gives
    // 4000.
    if (now - rateWindowStart_ >= kRateWindowMs) {
        // Pictures per second times 100; the 4 is kRateWindowMs in seconds and must change with
        // it. 100 pictures in a window give 100 * 100 / 4 = 2500, that is 25.00 per second.
        Store(bound.stats->decodeRateX100, static_cast<int32_t>(rateCount_ * 100 / 4));
        rateCount_ = 0;
        rateWindowStart_ = now;
    }
}

void CAVDisplay::ServeSnapshot(const vlnet::Picture &picture) {
    if (!snapshots.Pending()) {
        return;
    }
    std::span<const uint8_t> frame;
    if (rules.snapshotIsFrame && loop_ != nullptr) {
        // Only the bytes of the current frame, not the whole buffer, whose tail may hold older
        // data.
        frame = {frameBuffer.data(), static_cast<size_t>(loop_->frameLength)};
    }
    snapshots.Serve(picture, frame);
}

void CAVDisplay::ServeSnapshotNow() {
    // Set only while OnPicture runs, so a request made during a pause is served from the picture
    // still on hand; otherwise nothing happens.
    if (held_ != nullptr) {
        ServeSnapshot(*held_);
    }
}

void CAVDisplay::OnPicture(const vlnet::Picture &picture) {
    LoopState &loop = *loop_;
    held_ = recovering_ ? nullptr : &picture; // a recovering picture is never snapped
    bound.stats->Count(bound.stats->picturesDecoded);
    // Read once, so preparing and showing agree even if the view is switched during the wait
    // between them.
    const bool viewOn = Load(bound.view->viewOn) == 1;
    const auto storeSize = [&] {
        Store(bound.stats->pictureWidth, picture.width);
        Store(bound.stats->pictureHeight, picture.height);
    };
    // With AfterShow the picture is shown first and the main wait follows. Otherwise the wait for
    // a live picture comes just before showing, and a file's comes after it, in the transport.
    if (rules.pacing == vlnet::DecodeRules::Pacing::AfterShow) {
        if (!bound.isFile) {
            pacing_->BeforeShow(loop.framesLeft);
        }
        if (viewOn && !recovering_) {
            storeSize();
            Show(picture);
        }
        if (!recovering_) {
            ServeSnapshot(picture);
        }
        pacing_->AfterShow(bound.isFile, Load(bound.playback->speed), loop.framesLeft);
        if (bound.isFile) {
            transport_->AfterPicture(loop.timestamp, false);
        }
        // The picture belongs to the decoder's call and may not outlive it, so the pointer is
        // dropped before returning.
        held_ = nullptr;
        return;
    }
    if (rules.countsDecodeRate) {
        CountDecodeRate();
    }
    storeSize();
    // A picture of an incomplete recovery (intra refresh) is decoded, never shown nor snapped.
    const bool shown = viewOn && !recovering_;
    if (shown) {
        presenter->PreparePicture(picture); // before the wait, while the picture is in the cache
    }
    if (!bound.isFile) {
        pacing_->BeforeShow(loop.framesLeft);
    }
    if (shown) {
        Show(picture);
    }
    if (!recovering_) {
        ServeSnapshot(picture);
    }
    pacing_->Shown();
    if (bound.isFile) {
        transport_->AfterPicture(loop.timestamp, true);
    }
    held_ = nullptr;
}

void CAVDisplay::SetWindow(VLNET_WND window) {
    if (window == Load(bound.view->videoWnd)) {
        return;
    }
    // Stored even when 0, but the presenter is told only of a real window.
    Store(bound.view->videoWnd, window);
    if (window != 0 && presenter) {
        presenter->SetWindow(window); // the next picture makes its surfaces for this window
    }
}

int32_t CAVDisplay::Refresh() { return presenter ? presenter->Refresh() : 0; }

void CAVDisplay::SetEnhanceMode(uint8_t mode) {
    if (presenter) {
        presenter->SetEnhanceMode(mode);
    } else {
        Store(bound.view->enhanceMode, mode);
    }
}

bool CAVDisplay::DecodeFrame(uint32_t extra, int32_t length) {
    // Must be set before Decode, which calls OnPicture before it returns.
    recovering_ = (extra & vlnet::kFrameRecovering) != 0;
    const vlnet::DecodeStatus status =
        decoder->Decode(frameBuffer.data(), static_cast<size_t>(length), *this);
    // NoPicture is no failure: a decoder may need more input before it gives a picture. Only
    // Broken calls for a new one, and the frame that broke it is not tried again.
    if (status != vlnet::DecodeStatus::Broken) {
        return true;
    }
    vlnet::DebugOutput("decoder broken; creating it again\n");
    decoder.reset();
    if (EnsureDecoder()) {
        return true;
    }
    ReportDecoderLost();
    return false;
}

void CAVDisplay::NoteSeekPoint(uint32_t extra) {
    if ((extra & vlnet::kFrameSeekPoint) != 0 && bound.fileSound != nullptr) {
        bound.fileSound->SeekArrived();
    }
}

vlnet::FileSound::Mode CAVDisplay::SoundMode() const {
    using Mode = vlnet::FileSound::Mode;
    if (Load(bound.playback->speed) != 0) {
        return Mode::Drop; // sound sped up or slowed down is of no use: none
    }
    switch (Load(bound.playback->playState)) {
    case VLNET_PLAY:
        return Mode::Play;
    case VLNET_PAUSE:
        return Mode::Hold; // the picture of a paused open or seek: its sound plays on continue
    default:
        return Mode::Drop; // a step shows a picture, with no sound
    }
}

void CAVDisplay::TapFileFrame(const LoopState &loop, uint32_t extra) {
    const int64_t timeUs =
        static_cast<int64_t>(loop.timestamp - Load(bound.playback->baseTimestamp)) * 1000;
    const bool wanted = bound.tap->Wanted();
    if (bound.fileSound != nullptr) {
        // The sound recorded up to this picture goes first, so a span's switch at its last
        // picture finds it already handed over.
        bound.fileSound->BeforePicture(timeUs, wanted ? SoundMode() : vlnet::FileSound::Mode::Drop);
    }
    if (!wanted) {
        return;
    }
    vlnet::FrameTap::VideoFrame frame;
    frame.data = frameBuffer.data();
    frame.length = static_cast<size_t>(loop.frameLength);
    frame.codec = Load(bound.stream->videoCodec);
    frame.keyPoint = (extra & vlnet::kFrameKeyPoint) != 0;
    frame.width = Load(bound.stream->streamWidth);
    frame.height = Load(bound.stream->streamHeight);
    frame.fileTimeUs = timeUs;
    bound.tap->Video(frame);
}

void CAVDisplay::Thread() {
    ThreadStarted();
    if (frameBuffer.empty() || !haveRules) {
        return;
    }
    CBufferConduit &conduit = *bound.videoConduit;
    LoopState loop;
    loop.live = !bound.isFile;
    rateWindowStart_ = vlnet::GetTickCountMs();
    rateCount_ = 0;
    if (rules.clampsFrameRate) {
        Store(bound.stream->frameRate, vlnet::record::FrameRateInRange(Load(bound.stream->frameRate)));
    }
    vlnet::LivePacing pacing(rules, conduit, *bound.stream, *bound.view, *bound.playback,
                             *bound.stats);
    vlnet::FileTransport transport(*bound.playback, *this);
    pacing.Begin(loop.live);
    loop_ = &loop;
    pacing_ = &pacing;
    transport_ = &transport;
    const uint32_t idleSleep = loop.live ? kLiveIdleMs : rules.fileIdleSleepMs;

    while (!StopWanted()) {
        if (loop.live && Load(bound.view->viewOn) != 1) {
            // Nothing is shown. The source queues no frames meanwhile and starts again at a key
            // frame once the view is on, and that first frame wakes this wait.
            conduit.DropFrames();
            ViewOff(loop);
            conduit.WaitForData(static_cast<int32_t>(idleSleep));
            continue;
        }
        if (!pacing.Rebuffer(loop.framesLeft)) {
            continue;
        }
        ConduitFrameInfo info{};
        int32_t framesLeft = 0;
        const int32_t length =
            conduit.ReadFrame(frameBuffer.data(), frameBufferSize, &framesLeft, &info);
        if (length == 0) {
            if (info.length > frameBufferSize) {
                // It would block the queue for good; nothing can decode it anyway.
                vlnet::DebugOutput("frame of %d bytes dropped: larger than the decode buffer\n",
                                   info.length);
                conduit.DiscardFrame();
                bound.stats->Count(bound.stats->framesDropped);
                continue;
            }
            if (loop.live) {
                // Woken by the next frame, so a live picture does not wait out a polling period.
                conduit.WaitForData(static_cast<int32_t>(idleSleep));
            } else {
                vlnet::SleepMs(idleSleep);
            }
            continue;
        }
        NoteSeekPoint(info.extra);
        loop.framesLeft = framesLeft;
        loop.timestamp = info.timestamp;
        loop.frameLength = length;
        if (!PassesResync(loop, (info.extra & vlnet::kFrameKeyPoint) != 0)) {
            continue;
        }
        if (Load(bound.view->viewOn) != 1) {
            ViewOff(loop);
            continue;
        }
        if (!EnsureDecoder()) {
            continue;
        }
        if (bound.tap != nullptr) {
            TapFileFrame(loop, info.extra);
        }
        if (!DecodeFrame(info.extra, length)) {
            break;
        }
    }
    loop_ = nullptr;
    pacing_ = nullptr;
    transport_ = nullptr;
}

// CAVDisplay: a client's decode thread. It takes compressed frames from the client's video
// conduit, decodes them with the decoder of the stream's codec and hands each picture on: the
// live pacing or the file transport say when, the presenter puts it into the window, and a
// pending snapshot is served from it. The decoder states its own rules (DecodeRules); this loop
// only follows them.
//
// Threads: client assembly binds it; the client's source starts it once the stream's codec is
// known and stops it (DisplayControl), both on the source's threads. The decode thread alone
// uses the decoder and the frame buffer. The host's threads call SetWindow, Refresh,
// SetEnhanceMode and RequestSnapshot; the presenter and the snapshot taker serialise those.
#pragma once

#include "platform/page_buffer.h"

#include "media/file_transport.h"
#include "media/live_pacing.h"
#include "media/presenter.h"
#include "media/snapshot.h"
#include "media/video_decoder.h"
#include "pipeline/av_source.h"
#include "pipeline/client_parts.h"
#include "pipeline/file_sound.h"
#include "pipeline/frame_tap.h"
#include "platform/jthread.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CBufferConduit;

// The parts of its client that a display works on; client assembly fills them in. None is owned.
struct DisplayBinding {
    CBufferConduit *videoConduit = nullptr;
    vlnet::StreamDescription *stream = nullptr;
    vlnet::ViewState *view = nullptr;
    vlnet::PlaybackCommands *playback = nullptr;
    vlnet::ClientStatistics *stats = nullptr;
    bool isFile = false;
    // Where video that cannot be shown is reported: a live stream's codec, or a decoder lost.
    vlnet::EventSink *events = nullptr;
    vlnet::ClientFailure *failure = nullptr;
    VLNET_HANDLE handle = nullptr; // handed to the draw layer
    // The host's draw callback when one was registered as the client was built, and its user
    // data (the client record); without one the built-in layer draws.
    VLNET_DrawCallback hostLayer = nullptr;
    void *hostLayerUser = nullptr;
    // A file client's frame callback: each coded frame as the transport plays it. Null for
    // live clients, whose sources deliver as frames arrive.
    vlnet::FrameTap *tap = nullptr;
    // A file client's sound for the same callback, handed over just before each picture.
    vlnet::FileSound *fileSound = nullptr;
};

class CAVDisplay final : public vlnet::JThread,
                         public DisplayControl,
                         private vlnet::PictureSink,
                         private vlnet::FileTransport::Host {
public:
    CAVDisplay();
    ~CAVDisplay() override;

    // Takes the client's parts, makes the presenter and sets its draw layer.
    void Bind(const DisplayBinding &binding);

    // DisplayControl: CreateDecoder and the thread; StopThread and DestroyDecoder. A live stream
    // without video, or whose codec cannot be decoded here, starts nothing: it is reported
    // (notification and failure text), no frame is queued for display, and the start succeeds
    // so that sound and recordings go on.
    bool StartDisplay() override;
    void StopDisplay() override;

    // Destroys any previous decoder, then makes buffers and a decoder for the stream's codec.
    // 1 on success, 0 for an unknown codec or a failed creation.
    int32_t CreateDecoder();
    // Frees buffers and decoder; harmless when there are none.
    void DestroyDecoder();
    // Tells the decode thread to end and waits for it (owner's thread).
    void StopThread();

    // Host's threads.
    void SetWindow(VLNET_WND window);
    int32_t Refresh();
    void SetEnhanceMode(uint8_t mode);
    // Asks for the next decoded picture as a JPEG file at path: 1 when the request is stored.
    int32_t RequestSnapshot(const char *path) { return snapshots.Request(path); }

protected:
    void Thread() override;

private:
    struct LoopState;

    void OnPicture(const vlnet::Picture &picture) override;
    bool StopWanted() const override { return StopRequested(); }
    void ServeSnapshotNow() override;
    void ServeSnapshot(const vlnet::Picture &picture);
    void ReportNoVideo(uint8_t codec);
    void ReportDecoderLost();
    std::unique_ptr<vlnet::VideoDecoder> MakeDecoder();
    bool PassesResync(LoopState &loop, bool keyPoint);
    void ViewOff(LoopState &loop);
    bool EnsureDecoder();
    // Decodes the frame in the buffer; false when the decoder broke and none can be made again.
    bool DecodeFrame(uint32_t extra, int32_t length);
    // A file's frame to the host's frame callback, just before it is decoded and paced.
    void TapFileFrame(const LoopState &loop, uint32_t extra);
    // What the transport's state makes of the sound due with a file's picture.
    vlnet::FileSound::Mode SoundMode() const;
    // A file's first frame after a seek was read: its sound may follow again.
    void NoteSeekPoint(uint32_t extra);
    void Show(const vlnet::Picture &picture);
    void CountDecodeRate();

    DisplayBinding bound;
    std::unique_ptr<vlnet::VideoPresenter> presenter;
    vlnet::SnapshotTaker snapshots;

    // Decode thread only (and the owner while the thread does not run):
    std::unique_ptr<vlnet::VideoDecoder> decoder;
    vlnet::DecodeRules rules{};
    bool haveRules = false;
    vlnet::PageBuffer<uint8_t> frameBuffer;
    int32_t frameBufferSize = 0;
    uint8_t decoderCodec = 0;
    // The running loop's state and units, for OnPicture.
    LoopState *loop_ = nullptr;
    vlnet::LivePacing *pacing_ = nullptr;
    vlnet::FileTransport *transport_ = nullptr;
    const vlnet::Picture *held_ = nullptr; // the picture a pause holds back
    // The frame being decoded is part of an incomplete recovery (kFrameRecovering): its
    // pictures count as decoded but are neither shown nor snapped.
    bool recovering_ = false;
    uint32_t rateWindowStart_ = 0;
    uint32_t rateCount_ = 0;
};

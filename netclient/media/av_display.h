// CAVDisplay: a client's decode thread. It takes compressed frames from the client's video
// conduit, decodes them with the decoder of the client's codec, paces the pictures, hands them to
// the presenter and carries out the file controls (pause, single step, seek, speed).
//
// Threads: the owning source constructs it, binds it, creates the decoder and starts the thread;
// to stop it the owner calls StopThread and then DestroyDecoder. The decode thread alone uses the
// decoder and the frame buffer; the client's control fields are polled with atomic loads.
#pragma once

#include "media/pacing.h"
#include "media/presenter.h"
#include "media/video_decoder.h"
#include "platform/jthread.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct ClientContext;
class CBufferConduit;

class CAVDisplay : public vlnet::JThread, private vlnet::PictureSink {
public:
    CAVDisplay();
    ~CAVDisplay() override;

    // Takes the client's video conduit, a presenter, and the draw callback registered now.
    void BindClient(ClientContext *client);
    // Destroys any previous decoder, then makes buffers and a decoder for the client's codec.
    // 1 on success, 0 for an unknown codec or a failed creation.
    int32_t CreateDecoder();
    // Frees buffers and decoder; harmless when there are none.
    void DestroyDecoder();
    // Tells the decode thread to end and waits for it (owner's thread).
    void StopThread();
    // Moves the pictures to another window (host's thread).
    void SetWindow(VLNET_WND window);
    // Asks for the next decoded picture as a JPEG file at path: 1 when the request is stored,
    // 0 when the path does not fit or its folder cannot be made (host's thread).
    int32_t RequestSnapshot(const char *path);

    vlnet::VideoPresenter &Presenter() { return *presenter; }
    vlnet::H264Backend H264BackendInUse() const { return backend; }

    std::atomic<int32_t> stopRequested{0};
    std::atomic<int32_t> snapshotPending{0}; // changes together with the path, under snapshotLock

protected:
    void Thread() override;

private:
    struct LoopState;

    void OnPicture(const vlnet::Picture &picture) override;
    std::unique_ptr<vlnet::VideoDecoder> MakeDecoder(int32_t codec);
    bool Rebuffer(LoopState &loop);
    bool PassesResync(LoopState &loop, int32_t length);
    void ViewOff(LoopState &loop);
    bool EnsureDecoder(LoopState &loop);
    void PaceLive(LoopState &loop);
    void FileControls(uint32_t timestamp, bool pace, const vlnet::Picture &picture);
    // Serve a pending snapshot from this picture or, for Motion JPEG, this received frame.
    void ServeSnapshot(const vlnet::Picture &picture);
    void SaveSnapshotJpeg(const vlnet::Picture &picture);
    void SaveSnapshotRaw(const uint8_t *frame, size_t length);
    bool StopWanted() const { return stopRequested.load(std::memory_order_relaxed) != 0; }

    ClientContext *client = nullptr;
    CBufferConduit *videoConduit = nullptr;
    std::unique_ptr<vlnet::VideoPresenter> presenter;
    std::mutex snapshotLock; // guards the client's snapshotPath and snapshotPending

    // Decode thread only (and the owner while the thread does not run):
    std::unique_ptr<vlnet::VideoDecoder> decoder;
    std::unique_ptr<uint8_t[]> frameBuffer;
    int32_t frameBufferSize = 0;
    int32_t decoderCodec = 0;
    vlnet::H264Backend backend = vlnet::H264Backend::OpenH264;
    LoopState *loop_ = nullptr; // the running loop's state, for OnPicture
};

// Shared pieces of the library tests that work on whole clients: a recorder of notifications,
// a minimal source that records what a test feeds it, and a client record around it. The
// record-layer pieces are in basics.h.
#pragma once

#include "core/client_context.h"
#include "net/live_media.h"
#include "record/recorder.h"
#include "pipeline/av_source.h"
#include "support/basics.h"
#include "vlnet.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace testsupport {

// A UDP port that nothing has bound (on the wildcard address, as the client binds it).
uint16_t FreeUdpPort();

#ifndef _WIN32
// The UDP ports in [from, to) that this process has bound, in order: where a live client took
// its RTP ports, which depend on what other programs hold at the time.
std::vector<uint16_t> BoundUdpPorts(uint16_t from, uint16_t to);
#endif

struct Notification {
    VLNET_HANDLE client;
    int32_t code;
    int32_t value;
    uint32_t userData;
    bool operator==(const Notification &) const = default;
};

// Registers itself as the notification callback while alive.
class NotificationLog {
public:
    NotificationLog() {
        active_ = this;
        VLNET_Startup(0, 0, &Callback, 0);
    }
    ~NotificationLog() {
        VLNET_Startup(0, 0, nullptr, 0);
        active_ = nullptr;
    }
    size_t Size() {
        const std::lock_guard<std::mutex> guard(lock_);
        return seen_.size();
    }
    std::vector<Notification> Take() {
        const std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(seen_, {});
    }
    // The (code, value) pairs seen so far, in order.
    std::vector<std::pair<int32_t, int32_t>> Codes() {
        std::vector<std::pair<int32_t, int32_t>> codes;
        for (const auto &n : Take()) {
            codes.emplace_back(n.code, n.value);
        }
        return codes;
    }

private:
    static void VLNET_CALL Callback(VLNET_HANDLE client, int32_t code, int32_t value,
                                    uint32_t userData) {
        const std::lock_guard<std::mutex> guard(active_->lock_);
        active_->seen_.push_back({client, code, value, userData});
    }
    static inline NotificationLog *active_ = nullptr;
    std::mutex lock_;
    std::vector<Notification> seen_;
};

// What a client's frame callback (VLNET_SetFrameCallback) was handed, taken on the library's
// threads. Each call also checks that no other call of the client's is running at the time.
class FrameLog {
public:
    struct Frame {
        VLNET_FRAME block{}; // `data` cleared: it lives during the call only
        std::vector<uint8_t> bytes;
    };
    static void VLNET_CALL Take(VLNET_HANDLE client, const VLNET_FRAME *frame, void *self);
    std::vector<Frame> Video();
    std::vector<Frame> Sound();
    // Every frame's kind, in the order of the calls.
    std::vector<int32_t> Kinds();
    size_t Calls();
    bool Overlapped();

private:
    std::mutex lock_;
    std::vector<Frame> video_;
    std::vector<Frame> sound_;
    std::vector<int32_t> kinds_;
    size_t calls_ = 0;
    int inCall_ = 0;
    bool overlapped_ = false;
};

// A source that produces nothing on its own: tests feed its recorder directly.
class RecordingSource : public CAVSource {
public:
    RecordingSource() = default;
    ~RecordingSource() override;
    int32_t Start() override { return AllocateRecordBuffers() ? 1 : 0; }
    void Release() override { FreeRecordBuffers(); }
    void Run() override;
    void Stop() override { StopBase(); }
};

// What a live source hands its receivers and media paths: the client's parts, its recorder and
// the given conduits.
vlnet::LiveMediaParts MediaPartsOf(vlnet::ClientContext &client, CBufferConduit *video,
                                   CBufferConduit *audio);

// A live client with a RecordingSource, as client assembly would build it.
std::unique_ptr<vlnet::ClientContext> MakeRecordingClient(bool startThread = false);

// What a live source does with one complete video frame (the key-frame gate at a key frame,
// then the frame with the stream's picture size) and with one voice frame.
void RecordFrame(vlnet::ClientContext &client, std::span<const uint8_t> frame, bool key,
                 vlnet::record::LimitRule rule = vlnet::record::LimitRule::Reach);
void RecordVoice(vlnet::ClientContext &client, std::span<const uint8_t> voiceFrame,
                 uint32_t timestamp);

// Lets the exports reach a record the test owns, under the record's handle, which is returned.
// The test keeps the record alive while it uses the handle; Withdraw ends that.
VLNET_HANDLE Expose(vlnet::ClientContext &client);
void Withdraw(vlnet::ClientContext &client);
// The record behind a live handle, for a test that looks inside; null when the handle is dead.
std::shared_ptr<vlnet::ClientContext> RecordOf(VLNET_HANDLE client);

// Pictures the client has shown so far, as a host reads them (VLNET_GetClientStats).
uint64_t PicturesShown(VLNET_HANDLE client);
// Whether the client's normal recording has its file header (it has met a key point).
bool RecordHeaderWritten(const vlnet::ClientContext &client);

// A loopback TCP port that nothing listens on.
uint16_t ClosedPort();

} // namespace testsupport

// Shared pieces of the library tests: a hand-driven clock, a recorder of notifications, a
// temporary folder, and a minimal source that records what a test feeds it.
#pragma once

#include "core/client_context.h"
#include "platform/ticks.h"
#include "source/av_source.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Replaces the library's tick source while alive.
class FakeClock {
public:
    explicit FakeClock(uint32_t start = 1000) {
        now_ = start;
        vlnet::SetTickSource(&Now);
    }
    ~FakeClock() { vlnet::SetTickSource(nullptr); }
    void Advance(uint32_t ms) { now_ += ms; }
    void Set(uint32_t ms) { now_ = ms; }
    static uint32_t Now() { return now_; }

private:
    static inline std::atomic<uint32_t> now_{0};
};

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

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &Path() const { return path_; }
    std::string File(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A source that produces nothing on its own: tests call its recording duty directly.
class RecordingSource : public CAVSource {
public:
    RecordingSource() = default;
    ~RecordingSource() override;
    int32_t Start() override { return AllocateRecordBuffers() ? 1 : 0; }
    void Release() override { FreeRecordBuffers(); }
    void Run() override;
    void Stop() override { StopBase(); }
    using CAVSource::stopFlag;
};

// A live client with a RecordingSource, as client assembly would build it.
std::unique_ptr<ClientContext> MakeRecordingClient(bool startThread = false);

std::vector<uint8_t> ReadFile(const std::string &path);

// A loopback TCP port that nothing listens on.
uint16_t ClosedPort();

// Polls until the condition holds; false after `seconds` (a hang fails, a slow machine does not).
bool WaitFor(const std::function<bool()> &condition, int seconds = 10);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

// What is wrong with a record file written by a live recording: not readable, no trailer (its
// index was rebuilt by scanning), fewer than `minIndexPoints` index points, or an index point
// that is not a video frame of `keyType`. Empty when nothing is.
std::string RecordFileProblem(const std::string &path, size_t minIndexPoints, uint32_t keyType);
// The voice frames (0x0100, word count, coded bytes) recorded in a record file, in order.
std::vector<std::vector<uint8_t>> RecordedVoiceFrames(const std::string &path);

// A device AVI file: RIFF header, a 400-byte hdrl list holding the total frame count (offset 48),
// the frame rate (offset 132) and the maker's mark (offset 336), a JUNK chunk, the movi list
// with the chunks in order, and idx1 with one entry per chunk.
struct AviChunk {
    const char *id; // "00dc" video, "01wb" audio
    std::vector<uint8_t> data;
};
std::vector<uint8_t> BuildDeviceAvi(uint32_t totalFrames, uint32_t rate,
                                    const std::vector<AviChunk> &chunks);

} // namespace testsupport

// Shared pieces of the tests that need no more than the record layer: a hand-driven clock, a
// temporary folder, files, record-file checks and a device AVI builder.
#pragma once

#include "platform/ticks.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

std::vector<uint8_t> ReadFile(const std::string &path);
// What a shell command prints on its standard output, without the line ends at its end.
std::string CommandOutput(const std::string &command);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

// Polls until the condition holds; false after `seconds` (a hang fails, a slow machine does not).
bool WaitFor(const std::function<bool()> &condition, int seconds = 10);

// What is wrong with a record file written by a live recording: not readable, no trailer (its
// index was rebuilt by scanning), fewer than `minIndexPoints` index points, or an index point
// that is not a video frame of `keyType`. Empty when nothing is.
std::string RecordFileProblem(const std::string &path, size_t minIndexPoints, uint32_t keyType,
                              uint32_t keyKind = 0);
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

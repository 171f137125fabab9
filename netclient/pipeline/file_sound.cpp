#include "file_sound.h"

#include <algorithm>

namespace vlnet {

namespace {
// What the reader can queue ahead of the pictures is a few frames' sound; this bound only keeps
// a queue that no picture drains (a file whose pictures cannot be decoded) from growing.
constexpr size_t kMostSamples = size_t{8000} * 16;
constexpr size_t kMostPieces = 1024;
} // namespace

FileSound::FileSound(FrameTap &tap) : tap_(tap) {
    // Reserved once, so that queueing allocates nothing per record.
    pieces_.reserve(kMostPieces);
    samples_.reserve(kMostSamples);
}

void FileSound::DropFront(size_t pieces) {
    size_t samples = 0;
    for (size_t i = 0; i < pieces; ++i) {
        samples += pieces_[i].count;
    }
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(pieces));
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples));
}

void FileSound::Add(const int16_t *samples, size_t count, int64_t timeUs) {
    if (count == 0 || count > kMostSamples) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    size_t oldest = 0;
    size_t freed = 0;
    while (oldest < pieces_.size() && (pieces_.size() - oldest >= kMostPieces ||
                                       samples_.size() - freed + count > kMostSamples)) {
        freed += pieces_[oldest].count;
        ++oldest;
    }
    DropFront(oldest);
    pieces_.push_back({timeUs, count});
    samples_.insert(samples_.end(), samples, samples + count);
}

void FileSound::Seeked() {
    const std::lock_guard<std::mutex> guard(lock_);
    pieces_.clear();
    samples_.clear();
    awaiting_ = true;
}

void FileSound::SeekArrived() {
    const std::lock_guard<std::mutex> guard(lock_);
    awaiting_ = false;
}

void FileSound::BeforePicture(int64_t timeUs, Mode mode) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (awaiting_ || mode == Mode::Hold) {
        return; // a picture of the place left, or paused: the sound waits
    }
    size_t due = 0;
    while (due < pieces_.size() && pieces_[due].timeUs <= timeUs) {
        ++due;
    }
    if (mode == Mode::Play) {
        const int16_t *at = samples_.data();
        for (size_t i = 0; i < due; ++i) {
            tap_.SoundAt(at, pieces_[i].count, pieces_[i].timeUs);
            at += pieces_[i].count;
        }
    }
    DropFront(due);
}

void FileSound::Now(const int16_t *samples, size_t count, int64_t timeUs) {
    const std::lock_guard<std::mutex> guard(lock_);
    tap_.SoundAt(samples, count, timeUs);
}

} // namespace vlnet

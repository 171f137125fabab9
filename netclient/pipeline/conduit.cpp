#include "conduit.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr int32_t kSpaceWaitMs = 1000;
constexpr int32_t kWakeWritersBelow = 1024;

uint32_t WaitTime(int32_t timeoutMs) { return timeoutMs < 0 ? 0u : static_cast<uint32_t>(timeoutMs); }
} // namespace

bool CBufferConduit::Init(int32_t size, int32_t blocking, int32_t lowMark, int32_t frameMode) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (initialised_ || size < 0) {
        return false;
    }
    dataEvent_ = std::make_unique<vlnet::Event>(true, false);
    spaceEvent_ = std::make_unique<vlnet::Event>(false, true);
    if (size != 0) {
        ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        capacity_ = ring_ ? size : 0;
    }
    initialised_ = true;
    lowMark_ = lowMark;
    blocking_ = blocking;
    frameMode_ = frameMode;
    held_ = readPos_ = writePos_ = pendingLen_ = 0;
    aborted_ = false;
    frameCount_ = 0;
    frameStart_ = ring_.get();
    return ring_ != nullptr;
}

void CBufferConduit::Free() {
    const std::lock_guard<std::mutex> guard(lock_);
    ring_.reset();
    capacity_ = held_ = readPos_ = writePos_ = pendingLen_ = 0;
    frames_.clear();
    frameCount_ = 0;
    frameStart_ = nullptr;
}

void CBufferConduit::Clear() {
    const std::lock_guard<std::mutex> guard(lock_);
    readPos_ = writePos_ = held_ = pendingLen_ = 0;
    frameCount_ = 0;
    frames_.clear();
    aborted_ = false;
    if (spaceEvent_) {
        spaceEvent_->Set();
    }
}

void CBufferConduit::SetBlocking(int32_t flag) { blocking_ = flag; }

void CBufferConduit::CopyIn(const uint8_t *data, int32_t length) {
    const int32_t first = std::min(length, capacity_ - writePos_);
    std::memcpy(ring_.get() + writePos_, data, static_cast<size_t>(first));
    std::memcpy(ring_.get(), data + first, static_cast<size_t>(length - first));
    writePos_ = (writePos_ + length) % capacity_;
}

void CBufferConduit::CopyOut(uint8_t *buffer, int32_t length) {
    const int32_t first = std::min(length, capacity_ - readPos_);
    std::memcpy(buffer, ring_.get() + readPos_, static_cast<size_t>(first));
    std::memcpy(buffer + first, ring_.get(), static_cast<size_t>(length - first));
    readPos_ = (readPos_ + length) % capacity_;
    held_ -= length;
}

void CBufferConduit::QueueFrame(uint32_t timestamp, uint32_t extra) {
    frames_.push_back(ConduitFrameInfo{frameStart_, pendingLen_, timestamp, extra});
    ++frameCount_;
    pendingLen_ = 0;
    frameStart_ = ring_.get() + writePos_;
}

bool CBufferConduit::Write(const void *data, int32_t length, int32_t endOfFrame,
                           uint32_t timestamp, uint32_t extra) {
    if (aborted_ || length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    if (blocking_ != 0 && spaceEvent_ && !spaceEvent_->Wait(kSpaceWaitMs)) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (ring_ == nullptr || static_cast<int64_t>(length) + held_ > capacity_) {
        if (dataEvent_) {
            dataEvent_->Set(); // let the consumer drain what is there
        }
        return false;
    }
    CopyIn(static_cast<const uint8_t *>(data), length);
    if (frameMode_ == 1) {
        pendingLen_ += length;
        if (endOfFrame == 1) {
            QueueFrame(timestamp, extra);
        }
    }
    held_ += length;
    dataEvent_->Set();
    return true;
}

void CBufferConduit::EndFrame(uint32_t timestamp, uint32_t extra) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (frameMode_ == 1 && pendingLen_ != 0) {
        QueueFrame(timestamp, extra);
    }
}

int32_t CBufferConduit::Read(void *buffer, int32_t length, int32_t *remaining, int32_t timeoutMs) {
    if (aborted_ || buffer == nullptr || !dataEvent_ || length <= 0) {
        return 0;
    }
    const bool blocking = blocking_ != 0;
    if (blocking) {
        std::lock_guard<std::mutex> guard(lock_);
        if (held_ < lowMark_) {
            spaceEvent_->Set();
        }
    }
    if (!dataEvent_->Wait(WaitTime(timeoutMs))) {
        if (blocking) {
            spaceEvent_->Set();
        }
        return 0;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (aborted_ || held_ == 0 || held_ < length) {
        dataEvent_->Reset();
        return 0;
    }
    CopyOut(static_cast<uint8_t *>(buffer), length);
    if (blocking && held_ < kWakeWritersBelow) {
        spaceEvent_->Set();
    }
    if (remaining != nullptr) {
        *remaining = held_;
    }
    return length;
}

int32_t CBufferConduit::ReadFrame(void *buffer, int32_t bufferSize, int32_t *framesLeft,
                                  ConduitFrameInfo *info, int32_t timeoutMs) {
    if (aborted_ || buffer == nullptr || frameMode_ == 0 || !dataEvent_) {
        return 0;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    const bool blocking = blocking_ != 0;
    if (blocking && held_ < lowMark_) {
        spaceEvent_->Set();
    }
    if (held_ == 0 || frames_.empty()) {
        dataEvent_->Reset();
        return 0;
    }
    if (!dataEvent_->Wait(WaitTime(timeoutMs))) {
        return 0;
    }
    const ConduitFrameInfo frame = frames_.front();
    if (info != nullptr) {
        *info = frame;
    }
    if (frame.length > bufferSize) {
        return 0;
    }
    frames_.pop_front();
    --frameCount_;
    CopyOut(static_cast<uint8_t *>(buffer), frame.length);
    if (blocking && held_ < kWakeWritersBelow) {
        spaceEvent_->Set();
    }
    if (framesLeft != nullptr) {
        *framesLeft = static_cast<int32_t>(frames_.size());
    }
    return frame.length;
}

bool CBufferConduit::DiscardFrame() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (frames_.empty()) {
        return false;
    }
    DropOldest();
    return true;
}

void CBufferConduit::DropFrames() {
    const std::lock_guard<std::mutex> guard(lock_);
    while (!frames_.empty()) {
        DropOldest();
    }
    if (held_ == 0 && dataEvent_) {
        dataEvent_->Reset();
    }
}

void CBufferConduit::DropOldest() {
    const int32_t length = frames_.front().length;
    frames_.pop_front();
    --frameCount_;
    readPos_ = (readPos_ + length) % capacity_;
    held_ -= length;
    if (blocking_ != 0 && held_ < kWakeWritersBelow) {
        spaceEvent_->Set();
    }
}

int32_t CBufferConduit::GetDataSize() {
    const std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

int32_t CBufferConduit::GetFrameCount() { return frameCount_; }

void CBufferConduit::Abort() {
    aborted_ = true;
    if (dataEvent_) {
        dataEvent_->Set();
    }
    if (spaceEvent_) {
        spaceEvent_->Set();
    }
}

void CBufferConduit::WaitForData(int32_t timeoutMs) {
    if (dataEvent_) {
        dataEvent_->Wait(WaitTime(timeoutMs));
    }
}

void CBufferConduit::Wake() {
    if (dataEvent_) {
        dataEvent_->Set();
    }
}

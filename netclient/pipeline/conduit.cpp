#include "conduit.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
uint32_t WaitTime(int32_t timeoutMs) { return timeoutMs < 0 ? 0u : static_cast<uint32_t>(timeoutMs); }
} // namespace

bool CBufferConduit::Init(int32_t size, bool frames) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (initialised_ || size < 0) {
        return false;
    }
    dataEvent_ = std::make_unique<vlnet::Event>(true, false);
    if (size != 0) {
        ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        capacity_ = ring_ ? size : 0;
    }
    initialised_ = true;
    frameMode_ = frames;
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
}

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
    const std::lock_guard<std::mutex> guard(lock_);
    if (ring_ == nullptr || static_cast<int64_t>(length) + held_ > capacity_) {
        if (dataEvent_) {
            dataEvent_->Set(); // let the consumer drain what is there
        }
        return false;
    }
    CopyIn(static_cast<const uint8_t *>(data), length);
    if (frameMode_) {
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
    if (frameMode_ && pendingLen_ != 0) {
        QueueFrame(timestamp, extra);
    }
}

int32_t CBufferConduit::Read(void *buffer, int32_t length, int32_t *remaining, int32_t timeoutMs) {
    if (aborted_ || buffer == nullptr || !dataEvent_ || length <= 0) {
        return 0;
    }
    if (!dataEvent_->Wait(WaitTime(timeoutMs))) {
        return 0;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (aborted_ || held_ == 0 || held_ < length) {
        dataEvent_->Reset();
        return 0;
    }
    CopyOut(static_cast<uint8_t *>(buffer), length);
    if (remaining != nullptr) {
        *remaining = held_;
    }
    return length;
}

int32_t CBufferConduit::ReadFrame(void *buffer, int32_t bufferSize, int32_t *framesLeft,
                                  ConduitFrameInfo *info) {
    if (aborted_ || buffer == nullptr || !frameMode_ || !dataEvent_) {
        return 0;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (held_ == 0 || frames_.empty()) {
        dataEvent_->Reset();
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

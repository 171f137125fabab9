// A buffer mapped from the kernel directly, for the large buffers that every connection
// allocates and frees again (receive batches, the reorder store, frame buffers). The allocator
// would keep such blocks in the per-thread arena that freed them, and a client that reconnects
// again and again would grow with its arenas; a mapping goes back whole when it is freed, and
// its pages count only once they are written.
//
// Owned by one object at a time; not thread-safe itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vlnet {

namespace detail {
void *MapPages(size_t bytes);
void UnmapPages(void *pages, size_t bytes);
} // namespace detail

template <typename T> class PageBuffer {
public:
    PageBuffer() = default;
    // `count` elements, zero, or `fill` when given; empty (data() null) when no memory is left.
    explicit PageBuffer(size_t count, T fill = T{}) {
        data_ = static_cast<T *>(detail::MapPages(count * sizeof(T)));
        if (data_ == nullptr) {
            return;
        }
        size_ = count;
        if (fill != T{}) {
            for (size_t i = 0; i < count; ++i) {
                data_[i] = fill;
            }
        }
    }
    ~PageBuffer() { detail::UnmapPages(data_, size_ * sizeof(T)); }
    PageBuffer(PageBuffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PageBuffer &operator=(PageBuffer &&other) noexcept {
        if (this != &other) {
            detail::UnmapPages(data_, size_ * sizeof(T));
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;

    T *data() { return data_; }
    const T *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
};

} // namespace vlnet

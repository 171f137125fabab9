#include "client_handle.h"

#include <atomic>
#include <cstdint>

namespace vlnet {

VLNET_HANDLE NextClientHandle() {
    static std::atomic<uintptr_t> next{1};
    // The handle type is a pointer only because the interface declares it so; nothing
    // dereferences it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<VLNET_HANDLE>(next.fetch_add(1, std::memory_order_relaxed));
}

} // namespace vlnet

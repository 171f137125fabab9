/*
 * Reserves and commits zeroed pages in one step and releases them again, null meaning a zero size
 * or a failure.
 */
#include "platform/page_buffer.h"

#include <windows.h>

namespace vlnet::detail {

void *MapPages(size_t bytes) {
    return bytes == 0 ? nullptr : VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT,
                                               PAGE_READWRITE);
}

void UnmapPages(void *pages, size_t /*bytes*/) {
    if (pages != nullptr) {
        // MEM_RELEASE requires a size of 0 and frees the whole reservation.
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

} // namespace vlnet::detail

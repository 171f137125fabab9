/*
 * Takes zeroed private pages straight from the kernel and gives them back, with null standing for
 * both a zero size and a failed mapping.
 */
#include "platform/page_buffer.h"

#include <sys/mman.h>

namespace vlnet::detail {

void *MapPages(size_t bytes) {
    if (bytes == 0) {
        return nullptr;
    }
    void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void UnmapPages(void *pages, size_t bytes) {
    if (pages != nullptr) {
        munmap(pages, bytes);
    }
}

} // namespace vlnet::detail

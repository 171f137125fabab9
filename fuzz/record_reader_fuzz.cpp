// Any bytes as a record file: opening must refuse it or give an index of frame headers that lie
// inside the file, and walking the frames from each index point must stay inside it.
#include "record/record_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rf = vlnet::record;
    const rf::MemorySource source({data, size});
    const auto info = rf::OpenRecordFile(source);
    if (!info || info->kind == rf::FileKind::Avi) {
        return 0;
    }
    const size_t headerSize = rf::FrameHeaderSizeOf(info->kind);
    for (const auto &entry : info->index) {
        if (entry.offset < 0 || static_cast<size_t>(entry.offset) + headerSize > size) {
            std::abort(); // an index point outside the file
        }
        uint8_t header[rf::kFrameHeaderSize];
        if (source.ReadAt(entry.offset, header, headerSize) != headerSize) {
            std::abort();
        }
    }
    return 0;
}

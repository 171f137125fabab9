// Any bytes as a device AVI file: recognising, walking to idx1 and reading the entries and their
// chunks must stay inside the file whatever the sizes say.
#include "record/record_reader.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rf = vlnet::record;
    const rf::MemorySource source({data, size});
    rf::OpenRecordFile(source);
    const auto index = rf::FindAviIndex(source);
    if (!index) {
        return 0;
    }
    std::vector<uint8_t> chunk;
    for (int64_t at = *index;; at += 16) {
        const auto entry = rf::ReadAviEntry(source, at);
        if (!entry) {
            break;
        }
        chunk.resize(entry->length < 4096 ? entry->length : 4096);
        source.ReadAt(static_cast<int64_t>(entry->offset) + 8, chunk.data(), chunk.size());
    }
    return 0;
}

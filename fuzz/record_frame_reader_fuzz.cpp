// Any bytes as a record file played back: the frames read from the first record and from every
// index point must lie inside the reader's buffer and be of a known kind, and the walk must end.
#include "record/record_frame_reader.h"
#include "record/record_reader.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rf = vlnet::record;
    const rf::MemorySource source({data, size});
    const auto info = rf::OpenRecordFile(source);
    if (!info || info->kind == rf::FileKind::Avi || info->kind == rf::FileKind::Legacy) {
        return 0;
    }
    // A small buffer, so frames that outgrow it are met too.
    static std::vector<uint8_t> buffer(4096);
    rf::RecordFrameReader reader(source, buffer);
    std::vector<int64_t> starts = {static_cast<int64_t>(rf::kFileHeaderSize)};
    for (const auto &entry : info->index) {
        starts.push_back(entry.offset);
    }
    for (const int64_t start : starts) {
        reader.Seek(start);
        // Every item takes at least a record header from the file.
        for (size_t items = 0; items <= size / rf::kFrameHeaderSize + 1; ++items) {
            const auto item = reader.Next();
            if (!item) {
                break;
            }
            if (item->frameKind != rf::kVideo && item->frameKind != rf::kAudio) {
                std::abort();
            }
            if (!item->payload.empty()) {
                volatile uint8_t last = item->payload.back();
                (void)last;
            }
            if (item->payload.size() > buffer.size() + rf::RecordFrameReader::kMaxAudioPayload) {
                std::abort();
            }
        }
    }
    return 0;
}

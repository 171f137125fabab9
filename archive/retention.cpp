/*
 * Plans deletions as a list of ids and leaves carrying them out to the caller. PlanRetention runs
 * the age pass over all segments first, then a space pass for each available disk. The two share
 * the set of ids already planned, so the space pass counts the bytes that age will free and plans
 * no segment twice. ByteAmount supplies the disk limits, either as bytes or as a share resolved
 * against the disk's size.
 */
#include "archive/retention.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vlnet::archive {

namespace {

constexpr int64_t kDayUs = 24LL * 60 * 60 * 1000 * 1000;
constexpr double kHourUs = 60.0 * 60 * 1000 * 1000;

uint64_t Saturating(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// "12", "1.5": the number and how many characters it took; nothing without a digit before the
// point.
std::optional<std::pair<double, size_t>> LeadingNumber(std::string_view text) {
    size_t at = 0;
    double value = 0;
    // At most 20 digits are read; a further digit is left over as the unit, which ParseByteAmount
    // refuses.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at < 20) {
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    if (at == 0) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        ++at;
        const size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == digits) {
            return std::nullopt; // "5." is not a number here
        }
    }
    return std::pair{value, at};
}

int UnitShift(char unit) {
    switch (unit) {
    case 'K':
    case 'k':
        return 10;
    case 'M':
    case 'm':
        return 20;
    case 'G':
    case 'g':
        return 30;
    case 'T':
    case 't':
        return 40;
    default:
        return -1;
    }
}

// Both passes ask this, so an open segment or one on an absent disk is never planned. The index is
// checked before it is used.
bool Deletable(const Segment &segment, const RetentionInput &input) {
    return !segment.open && segment.disk < input.disks.size() &&
           input.disks[segment.disk].available;
}

// What the disk's cameras will write in the headroom: those with a segment open on it.
uint64_t Projected(size_t disk, const RetentionInput &input) {
    std::set<std::string_view> writing;
    for (const Segment &segment : input.segments) {
        if (segment.open && segment.disk == disk) {
            // A set, so a camera with a continuous and an event file open on the disk counts once.
            writing.insert(segment.camera);
        }
    }
    double bytes = 0;
    for (const std::string_view camera : writing) {
        if (const auto rules = input.cameras.find(camera); rules != input.cameras.end()) {
            // At 3.6 GB per hour and a headroom of 15 s this adds 15 MB. A negative rate counts as
            // 0.
            bytes += std::max(0.0, rules->second.bytesPerHour) *
                     static_cast<double>(input.headroomUs) / kHourUs;
        }
    }
    // The cap keeps the conversion within 64 bits, and leaves room to add a parsed keepFree, which
    // is below 2^63, without wrapping.
    return static_cast<uint64_t>(std::min(bytes, 9.0e18));
}

void PlanAge(const RetentionInput &input, RetentionPlan &plan, std::set<int64_t> &gone) {
    std::vector<const Segment *> old;
    for (const Segment &segment : input.segments) {
        const auto rules = input.cameras.find(segment.camera);
        // A segment whose camera has no rules does not age out, but the space pass may still take
        // it.
        if (!Deletable(segment, input) || rules == input.cameras.end()) {
            continue;
        }
        const std::optional<int> days = segment.type == SegmentType::Continuous
                                            ? rules->second.keepDays
                                            : rules->second.keepEventDays;
        // Age counts from the segment's end, and strictly: one that ended exactly keepDays ago
        // stays. Without a day limit nothing ages out.
        if (days && segment.endUs < input.nowUs - static_cast<int64_t>(*days) * kDayUs) {
            old.push_back(&segment);
        }
    }
    std::sort(old.begin(), old.end(),
              [](const Segment *a, const Segment *b) { return a->startUs < b->startUs; });
    for (const Segment *segment : old) {
        plan.deletions.push_back({segment->id, Deletion::Reason::Age});
        gone.insert(segment->id);
    }
}

// One disk: the oldest continuous segments first, event recordings after them, until the free
// space and the held bytes are within the disk's rules.
void PlanSpace(size_t disk, const RetentionInput &input, RetentionPlan &plan,
               std::set<int64_t> &gone) {
    const DiskState &state = input.disks[disk];
    const uint64_t projected = Projected(disk, input);
    const uint64_t needFree = state.keepFree.Of(state.totalBytes) + projected;
    // When the projected writes exceed maxBytes the limit becomes 0 instead of wrapping to a huge
    // number.
    const uint64_t maxHeld = state.maxBytes
                                 ? Saturating(state.maxBytes->Of(state.totalBytes), projected)
                                 : std::numeric_limits<uint64_t>::max();
    uint64_t freeBytes = state.freeBytes;
    uint64_t held = 0;
    std::vector<const Segment *> candidates;
    for (const Segment &segment : input.segments) {
        if (segment.disk != disk) {
            continue;
        }
        if (gone.count(segment.id) != 0) {
            freeBytes += segment.bytes; // already planned to go for its age
            continue;
        }
        // Open segments count as held though they cannot go, so the limit may stay out of reach
        // even after every candidate is planned.
        held += segment.bytes;
        if (Deletable(segment, input)) {
            candidates.push_back(&segment);
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Segment *a, const Segment *b) {
        if (a->type != b->type) {
            return a->type == SegmentType::Continuous;
        }
        // The id breaks ties between equal starts, so the same listing gives the same plan.
        return a->startUs != b->startUs ? a->startUs < b->startUs : a->id < b->id;
    });
    for (const Segment *segment : candidates) {
        // Both rules must hold before the loop stops. With 51 GB needed, 49 GB free and 1 GB
        // segments, two go, if the held bytes then fit.
        if (freeBytes >= needFree && held <= maxHeld) {
            break;
        }
        plan.deletions.push_back({segment->id, Deletion::Reason::Space});
        gone.insert(segment->id);
        freeBytes += segment->bytes;
        held -= segment->bytes;
    }
    // The larger shortage, not the sum, because each byte deleted counts towards both rules.
    plan.shortBy[disk] = std::max(Saturating(needFree, freeBytes), Saturating(held, maxHeld));
}

} // namespace

uint64_t ByteAmount::Of(uint64_t diskBytes) const {
    // The sign of percent selects the form, so 0 % is a share of nothing and not a byte count.
    if (percent < 0) {
        return bytes;
    }
    return static_cast<uint64_t>(static_cast<double>(diskBytes) * percent / 100.0);
}

std::optional<ByteAmount> ParseByteAmount(std::string_view text) {
    const auto number = LeadingNumber(text);
    if (!number) {
        return std::nullopt;
    }
    const auto [value, used] = *number;
    const std::string_view unit = text.substr(used);
    ByteAmount amount;
    if (unit == "%") {
        if (value > 100) {
            return std::nullopt;
        }
        amount.percent = value;
        return amount;
    }
    int shift = 0;
    if (unit.size() == 1) {
        shift = UnitShift(unit[0]);
    } else if (!unit.empty()) {
        shift = -1;
    }
    if (shift < 0) {
        return std::nullopt;
    }
    // "1.5K" is 1.5 times 2^10, or 1536 bytes; a fraction of a byte is dropped.
    const double bytes = std::floor(value * std::ldexp(1.0, shift));
    // Checked before the cast, since converting a double too large for the integer type is
    // undefined.
    if (bytes >= std::ldexp(1.0, 63)) {
        return std::nullopt;
    }
    amount.bytes = static_cast<uint64_t>(bytes);
    return amount;
}

RetentionPlan PlanRetention(const RetentionInput &input) {
    RetentionPlan plan;
    // A disk that is not available keeps this 0, which then means it was not examined.
    plan.shortBy.assign(input.disks.size(), 0);
    std::set<int64_t> gone;
    PlanAge(input, plan, gone);
    for (size_t disk = 0; disk < input.disks.size(); ++disk) {
        if (input.disks[disk].available) {
            PlanSpace(disk, input, plan, gone);
        }
    }
    return plan;
}

} // namespace vlnet::archive

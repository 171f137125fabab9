/*
 * Turns the view's region, alarm and recording state into a list of marks in window pixels,
 * without drawing. A painter first asks OverlayView whether there is a view to draw, then passes
 * that view to LayOutOverlay and draws the marks in list order, so later marks lie on top. The
 * fields are read one by one through Load, not as one snapshot.
 */
#include "overlay.h"

#include "pipeline/client_parts.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"

#include <atomic>
#include <cstdio>

namespace vlnet {
namespace {

constexpr int kRegions = 16;
constexpr float kGridWidth = 704.0F; // the device's region grid
constexpr float kGridHeight = 576.0F;
constexpr int kNumberInset = 5; // a region's number stands this far inside its corner

OverlayMark Frame(OverlayMark::Colour colour, int left, int top, int right, int bottom) {
    OverlayMark mark;
    mark.colour = colour;
    mark.left = left;
    mark.top = top;
    mark.right = right;
    mark.bottom = bottom;
    return mark;
}

// The text is cut to the seven characters that fit beside the terminating zero; right and bottom
// stay 0 and mean nothing for a text.
OverlayMark Text(OverlayMark::Colour colour, int left, int top, const char *text) {
    OverlayMark mark;
    mark.kind = OverlayMark::Kind::Text;
    mark.colour = colour;
    mark.left = left;
    mark.top = top;
    std::snprintf(mark.text, sizeof mark.text, "%s", text);
    return mark;
}

} // namespace

// The handle is only checked for null; the view comes from the user pointer.
ViewState *OverlayView(VLNET_HANDLE handle, void *dc, void *view) {
    auto *state = static_cast<ViewState *>(view);
    if (dc == nullptr || state == nullptr || handle == nullptr || Load(state->videoWnd) == 0) {
        return nullptr;
    }
    return state;
}

std::vector<OverlayMark> LayOutOverlay(ViewState &view, uint32_t now) {
    std::vector<OverlayMark> marks;
    const auto windowWidth = static_cast<float>(Load(view.windowWidth));
    const auto windowHeight = static_cast<float>(Load(view.windowHeight));
    const uint32_t show = Load(view.showMdRegion);
    for (int i = 0; i < kRegions; ++i) {
        const MdRegion &r = view.mdRegions[i];
        const int32_t left = Load(r.left), top = Load(r.top), right = Load(r.right),
                      bottom = Load(r.bottom);
        // Four zeros mark an unused region slot.
        if (left == 0 && top == 0 && right == 0 && bottom == 0) {
            continue;
        }
        // Scales from the grid to the window and drops the fraction: in a window 352 wide, grid
        // column 352 becomes 352 * 352 / 704 = 176.
        const auto x = [&](int32_t v) { return static_cast<int>(v * windowWidth / kGridWidth); };
        const auto y = [&](int32_t v) { return static_cast<int>(v * windowHeight / kGridHeight); };
        char number[8];
        std::snprintf(number, sizeof number, "%d", i);
        const auto region = [&](OverlayMark::Colour colour) {
            marks.push_back(Text(colour, x(left) + kNumberInset, y(top) + kNumberInset, number));
            marks.push_back(Frame(colour, x(left), y(top), x(right), y(bottom)));
        };
        // Bit 0 asks for the regions' white outlines and bit 1 for alarmed ones in red. With both
        // set, the red marks follow the white ones at the same place and cover them.
        if ((show & 1U) != 0) {
            region(OverlayMark::Colour::White);
        }
        const uint32_t bit = 1U << i;
        if ((show & 2U) != 0 && (Load(view.mdAlarmMask) & bit) != 0) {
            if (TickDistance(now, Load(view.mdAlarmTick[i])) >= kRegionAlarmMs) {
                // Clears this region's bit in one atomic step, so a bit another thread sets for a
                // different region at that moment is not lost.
                std::atomic_ref<uint32_t>(view.mdAlarmMask).fetch_and(~bit);
            } else {
                region(OverlayMark::Colour::Red);
            }
        }
    }
    const auto width = static_cast<int>(windowWidth);
    // Both words stand at fixed distances from the right edge: in a window 704 wide, "Rec" starts
    // at 682 and "Alarm" at 644, to its left.
    if (Load(view.recordingMark) != 0) {
        marks.push_back(Text(OverlayMark::Colour::Red, width - 22, 0, "Rec"));
    }
    if (Load(view.alarmOut) != 0) {
        marks.push_back(Text(OverlayMark::Colour::Red, width - 60, 0, "Alarm"));
    }
    return marks;
}

} // namespace vlnet

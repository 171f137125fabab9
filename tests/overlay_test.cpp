// The built-in layer's layout, the part both painters share: where regions land in the window,
// which of them are framed in which colour, when an alarm mark lapses, and the two marks.
#include "media/overlay.h"

#include "pipeline/client_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vlnet::OverlayMark;
using Kind = OverlayMark::Kind;
using Colour = OverlayMark::Colour;

// Large enough that the 60000 ms subtracted below does not wrap below zero.
constexpr uint32_t kNow = 100000;

vlnet::ViewState View(int width, int height, uint32_t show) {
    vlnet::ViewState view;
    // Any window but 0 will do; OverlayView refuses a view whose window is 0.
    view.videoWnd = 7;
    view.windowWidth = width;
    view.windowHeight = height;
    view.showMdRegion = show;
    return view;
}

// A mark as "kind colour left,top,right,bottom text", for readable failures.
std::string Describe(const OverlayMark &mark) {
    std::string text = mark.kind == Kind::Text ? "text " : "frame ";
    text += mark.colour == Colour::Red ? "red " : "white ";
    text += std::to_string(mark.left) + "," + std::to_string(mark.top);
    // A text mark is placed by its left and top alone, so the other two edges are left out of its
    // description.
    if (mark.kind == Kind::Frame) {
        text += "," + std::to_string(mark.right) + "," + std::to_string(mark.bottom);
    } else {
        text += " " + std::string(mark.text);
    }
    return text;
}

// The view is not const because laying out also clears alarms that have lapsed. The marks keep
// their order, which is the order of painting.
std::vector<std::string> Layout(vlnet::ViewState &view, uint32_t now = kNow) {
    std::vector<std::string> lines;
    for (const OverlayMark &mark : vlnet::LayOutOverlay(view, now)) {
        lines.push_back(Describe(mark));
    }
    return lines;
}

TEST(OverlayLayout, RegionsAreScaledFromTheDeviceGridToTheWindow) {
    struct Case {
        int width, height;
        MdRegion region;
        std::vector<std::string> expected;
    };
    // The device grid is 704 by 576. At 1000 by 333, left is 100 * 1000 / 704 = 142 and top 50 *
    // 333 / 576 = 28. The label stands 5 pixels in from the scaled corner, at 147,33, so that
    // inset is not scaled.
    const Case cases[] = {
        {704, 576, {100, 50, 300, 200}, {"text white 105,55 3", "frame white 100,50,300,200"}},
        {352, 288, {100, 50, 300, 200}, {"text white 55,30 3", "frame white 50,25,150,100"}},
        // Rounded towards zero, as a pixel index is.
        {1000, 333, {100, 50, 300, 200}, {"text white 147,33 3", "frame white 142,28,426,115"}},
        {352, 288, {0, 0, 704, 576}, {"text white 5,5 3", "frame white 0,0,352,288"}},
    };
    for (const Case &c : cases) {
        vlnet::ViewState view = View(c.width, c.height, 1);
        view.mdRegions[3] = c.region;
        EXPECT_EQ(Layout(view), c.expected) << c.width << "x" << c.height;
    }
}

TEST(OverlayLayout, ShowBitsChooseAllRegionsAndAlarmedOnes) {
    struct Case {
        uint32_t show;
        std::vector<std::string> expected;
    };
    // Bit 1 shows every region that has an area, bit 2 the alarmed ones in red. With both set, all
    // white marks come first, so that red ends up on top.
    const Case cases[] = {
        {0, {}},
        {1,
         {"text white 5,5 2", "frame white 0,0,352,288", "text white 181,149 12",
          "frame white 176,144,352,288"}},
        {2, {"text red 181,149 12", "frame red 176,144,352,288"}},
        // An alarmed region is drawn white, then red over it.
        {3,
         {"text white 5,5 2", "frame white 0,0,352,288", "text white 181,149 12",
          "frame white 176,144,352,288", "text red 181,149 12", "frame red 176,144,352,288"}},
    };
    for (const Case &c : cases) {
        vlnet::ViewState view = View(352, 288, c.show);
        view.mdRegions[2] = {0, 0, 704, 576};
        // The lower right quarter of the grid; at half scale it becomes 176,144,352,288.
        view.mdRegions[12] = {352, 288, 704, 576};
        view.mdRegions[7] = {0, 0, 0, 0}; // no region: never drawn
        // An alarm needs both its bit in the mask and a recent tick; this one is 10 ms old.
        view.mdAlarmMask = 1U << 12;
        view.mdAlarmTick[12] = kNow - 10;
        EXPECT_EQ(Layout(view), c.expected) << "show " << c.show;
    }
}

TEST(OverlayLayout, AnAlarmMarkLapsesAfterThreeSecondsAndIsForgotten) {
    struct Case {
        uint32_t now;
        uint32_t alarmTick;
        bool marked;
    };
    // The age must be less than the limit: one millisecond short of it is marked, exactly the
    // limit is not. Unsigned subtraction carries across the wrap: 0xFFFFFC00 is 1024 before zero,
    // so at 500 the age is 1524 and at 2500 it is 3524.
    const Case cases[] = {
        {kNow, kNow - vlnet::kRegionAlarmMs + 1, true},
        {kNow, kNow - vlnet::kRegionAlarmMs, false},
        {kNow, kNow - 60000, false},
        {500, 0xFFFFFC00U, true}, // the tick wrapped since the alarm: 1524 ms ago
        {2500, 0xFFFFFC00U, false},
    };
    for (const Case &c : cases) {
        // The window has the size of the grid, so the marks show the regions' own numbers.
        vlnet::ViewState view = View(704, 576, 2);
        view.mdRegions[4] = {10, 20, 30, 40};
        view.mdRegions[5] = {50, 60, 70, 80}; // alarmed now: stays marked throughout
        view.mdAlarmMask = (1U << 4) | (1U << 5);
        view.mdAlarmTick[4] = c.alarmTick;
        view.mdAlarmTick[5] = c.now;
        const std::vector<std::string> lines = Layout(view, c.now);
        const std::vector<std::string> fifth = {"text red 55,65 5", "frame red 50,60,70,80"};
        std::vector<std::string> expected;
        if (c.marked) {
            expected = {"text red 15,25 4", "frame red 10,20,30,40"};
        }
        expected.insert(expected.end(), fifth.begin(), fifth.end());
        EXPECT_EQ(lines, expected) << "alarm at " << c.alarmTick << ", now " << c.now;
        // 0x30 is bits 4 and 5, 0x20 is bit 5 alone. Clearing the bit matters because the 32-bit
        // tick comes round again after about 49.7 days, and an old alarm would then look fresh.
        EXPECT_EQ(view.mdAlarmMask, c.marked ? 0x30U : 0x20U) << "alarm at " << c.alarmTick;
    }
}

TEST(OverlayLayout, RecordingAndAlarmMarksStandAtTheTopRight) {
    // No region bits are set, so these two marks do not depend on the region display.
    vlnet::ViewState view = View(640, 480, 0);
    EXPECT_TRUE(Layout(view).empty());
    view.recordingMark = 1;
    EXPECT_EQ(Layout(view), (std::vector<std::string>{"text red 618,0 Rec"}));
    view.alarmOut = 1;
    EXPECT_EQ(Layout(view), (std::vector<std::string>{"text red 618,0 Rec", "text red 580,0 Alarm"}));
    view.recordingMark = 0;
    // Alarm stays at 580 when Rec is gone; each mark has its own place and does not move up.
    EXPECT_EQ(Layout(view), (std::vector<std::string>{"text red 580,0 Alarm"}));
}

TEST(OverlayLayout, NothingIsDrawnWithoutAHandleASurfaceOrAWindow) {
    vlnet::ViewState view = View(352, 288, 3);
    int surface = 0;
    // Not a real client, just a value that is not null; it serves as long as the handle is not
    // followed.
    auto *handle = reinterpret_cast<VLNET_HANDLE>(1);
    EXPECT_EQ(vlnet::OverlayView(handle, &surface, &view), &view);
    EXPECT_EQ(vlnet::OverlayView(nullptr, &surface, &view), nullptr);
    EXPECT_EQ(vlnet::OverlayView(handle, nullptr, &view), nullptr);
    EXPECT_EQ(vlnet::OverlayView(handle, &surface, nullptr), nullptr);
    // Last of the refusals, because it changes the view that the checks above share.
    view.videoWnd = 0;
    EXPECT_EQ(vlnet::OverlayView(handle, &surface, &view), nullptr);
    // The painters answer 1 for each of these.
    EXPECT_EQ(vlnet::DrawOverlay(handle, nullptr, &view), 1);
}

} // namespace

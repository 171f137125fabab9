#include "overlay.h"

#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "pipeline/client_parts.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>

namespace vlnet {
namespace {

constexpr double kFontPixels = 15;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kWhite{1, 1, 1};
constexpr Rgb kRed{1, 0, 0};

void Text(cairo_t *cr, double x, double top, const char *text, const Rgb &colour) {
    cairo_font_extents_t font{};
    cairo_font_extents(cr, &font);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_move_to(cr, x, top + font.ascent); // the point is the text's top-left corner
    cairo_show_text(cr, text);
}

// A one-pixel frame just inside the rectangle.
void Frame(cairo_t *cr, int left, int top, int right, int bottom, const Rgb &colour) {
    if (right <= left || bottom <= top) {
        return;
    }
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
    cairo_stroke(cr);
}

} // namespace

int32_t VLNET_CALL DrawOverlay(VLNET_HANDLE handle, void *dc, void *user) {
    auto *cr = static_cast<cairo_t *>(dc);
    auto *view = static_cast<ViewState *>(user);
    if (cr == nullptr || view == nullptr || handle == nullptr || Load(view->videoWnd) == 0) {
        return 1;
    }
    cairo_save(cr);
    cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, kFontPixels);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);

    const auto windowWidth = static_cast<float>(Load(view->windowWidth));
    const auto windowHeight = static_cast<float>(Load(view->windowHeight));
    const uint32_t show = Load(view->showMdRegion);
    const uint32_t now = GetTickCountMs();
    for (int i = 0; i < 16; ++i) {
        const MdRegion &r = view->mdRegions[i];
        const int32_t left = Load(r.left), top = Load(r.top), right = Load(r.right),
                      bottom = Load(r.bottom);
        if (left == 0 && top == 0 && right == 0 && bottom == 0) {
            continue;
        }
        const auto x = [&](int32_t v) { return static_cast<int>(v * windowWidth / 704.0F); };
        const auto y = [&](int32_t v) { return static_cast<int>(v * windowHeight / 576.0F); };
        char number[8];
        std::snprintf(number, sizeof number, "%d", i);
        if ((show & 1U) != 0) {
            Text(cr, x(left) + 5, y(top) + 5, number, kWhite);
            Frame(cr, x(left), y(top), x(right), y(bottom), kWhite);
        }
        const uint32_t bit = 1U << i;
        if ((show & 2U) != 0 && (Load(view->mdAlarmMask) & bit) != 0) {
            if (TickDistance(now, Load(view->mdAlarmTick[i])) >= kRegionAlarmMs) {
                std::atomic_ref<uint32_t>(view->mdAlarmMask).fetch_and(~bit);
            } else {
                Text(cr, x(left) + 5, y(top) + 5, number, kRed);
                Frame(cr, x(left), y(top), x(right), y(bottom), kRed);
            }
        }
    }
    if (Load(view->recordingMark) != 0) {
        Text(cr, windowWidth - 22, 0, "Rec", kRed);
    }
    if (Load(view->alarmOut) != 0) {
        Text(cr, windowWidth - 60, 0, "Alarm", kRed);
    }
    cairo_restore(cr);
    return 0;
}

} // namespace vlnet

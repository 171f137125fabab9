// The built-in layer's cairo painter (X11).
#include "overlay.h"

#include "platform/ticks.h"

#include <cairo.h>

namespace vlnet {
namespace {

// Channels run from 0 to 1, as cairo takes them.
struct Rgb {
    double r, g, b;
};

Rgb ColourOf(OverlayMark::Colour colour) {
    return colour == OverlayMark::Colour::Red ? Rgb{1, 0, 0} : Rgb{1, 1, 1};
}

// The ascent comes from the font selected in the context, so the caller sets face and size first.
void Text(cairo_t *cr, const OverlayMark &mark) {
    const Rgb colour = ColourOf(mark.colour);
    cairo_font_extents_t font{};
    cairo_font_extents(cr, &font);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_move_to(cr, mark.left, mark.top + font.ascent); // cairo places text by its baseline
    cairo_show_text(cr, mark.text);
}

// With left 10 and right 20 the path runs from 10.5 to 19.5, so the line covers columns 10 and 19
// and leaves column 20 alone.
void Frame(cairo_t *cr, const OverlayMark &mark) {
    if (mark.right <= mark.left || mark.bottom <= mark.top) {
        return;
    }
    const Rgb colour = ColourOf(mark.colour);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, 1);
    // Half-pixel coordinates put the one-pixel line on whole pixels.
    cairo_rectangle(cr, mark.left + 0.5, mark.top + 0.5, mark.right - mark.left - 1,
                    mark.bottom - mark.top - 1);
    cairo_stroke(cr);
}

} // namespace

int32_t VLNET_CALL DrawOverlay(VLNET_HANDLE handle, void *dc, void *user) {
    ViewState *view = OverlayView(handle, dc, user);
    if (view == nullptr) {
        return 1;
    }
    auto *cr = static_cast<cairo_t *>(dc);
    // Paired with the restore below, so that the font, colour and line width set here do not leak
    // into the caller's context.
    cairo_save(cr);
    cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, kOverlayFontPixels);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // Laying out also clears expired alarm bits in the view, so painting is not free of side
    // effects.
    for (const OverlayMark &mark : LayOutOverlay(*view, GetTickCountMs())) {
        if (mark.kind == OverlayMark::Kind::Text) {
            Text(cr, mark);
        } else {
            Frame(cr, mark);
        }
    }
    cairo_restore(cr);
    return 0;
}

} // namespace vlnet

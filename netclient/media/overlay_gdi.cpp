// The built-in layer's GDI painter (Windows): dc is the HDC of the picture's memory DC.
#include "overlay.h"

#include "platform/ticks.h"

#include <windows.h>

#include <cstring>

namespace vlnet {
namespace {

COLORREF ColourOf(OverlayMark::Colour colour) {
    return colour == OverlayMark::Colour::Red ? RGB(255, 0, 0) : RGB(255, 255, 255);
}

void Text(HDC dc, const OverlayMark &mark) {
    SetTextColor(dc, ColourOf(mark.colour));
    // TA_TOP | TA_LEFT, the DC's default: the point is the text's top-left corner.
    TextOutA(dc, mark.left, mark.top, mark.text, static_cast<int>(std::strlen(mark.text)));
}

void Frame(HDC dc, const OverlayMark &mark) {
    if (mark.right <= mark.left || mark.bottom <= mark.top) {
        return;
    }
    // FrameRect draws one pixel inside the rectangle, right and bottom excluded.
    const RECT rect{mark.left, mark.top, mark.right, mark.bottom};
    HBRUSH brush = CreateSolidBrush(ColourOf(mark.colour));
    if (brush != nullptr) {
        FrameRect(dc, &rect, brush);
        DeleteObject(brush);
    }
}

} // namespace

int32_t VLNET_CALL DrawOverlay(VLNET_HANDLE handle, void *dc, void *user) {
    ViewState *view = OverlayView(handle, dc, user);
    if (view == nullptr) {
        return 1;
    }
    auto *hdc = static_cast<HDC>(dc);
    const int saved = SaveDC(hdc);
    // A negative height asks for the characters' height, as the cairo painter's size is.
    HFONT font = CreateFontA(-kOverlayFontPixels, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
    HGDIOBJ previousFont = font != nullptr ? SelectObject(hdc, font) : nullptr;
    SetBkMode(hdc, TRANSPARENT);
    SetTextAlign(hdc, TA_TOP | TA_LEFT | TA_NOUPDATECP);
    for (const OverlayMark &mark : LayOutOverlay(*view, GetTickCountMs())) {
        if (mark.kind == OverlayMark::Kind::Text) {
            Text(hdc, mark);
        } else {
            Frame(hdc, mark);
        }
    }
    if (previousFont != nullptr) {
        SelectObject(hdc, previousFont); // a font still selected cannot be deleted
    }
    if (font != nullptr) {
        DeleteObject(font);
    }
    if (saved != 0) {
        RestoreDC(hdc, saved); // colour, background mode and alignment as the caller had them
    }
    return 0;
}

} // namespace vlnet

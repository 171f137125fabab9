/*
 * Hands its native X window to an outside drawer and turns what happens to it into signals: a
 * dropped local file, a double-click, a paint request. The paint handler draws nothing itself; it
 * only asks its listener for the picture. Black is put in with raw xcb requests on Qt's own
 * connection.
 */
#include "video_area.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <xcb/xcb.h>

CMyStatic::CMyStatic(QWidget *parent) : QWidget(parent) {
    // The library draws into this window with its own X connection: Qt must neither paint it
    // nor flush its backing store over it.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    setMinimumSize(160, 120);
}

unsigned long CMyStatic::Window() {
    return static_cast<unsigned long>(winId());
}

void CMyStatic::ClearToBlack() {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // On a platform other than X11 there is no such connection, and the call does nothing.
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t *connection = x11->connection();
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const uint32_t black = xcb_setup_roots_iterator(setup).data->black_pixel;
    const auto window = static_cast<xcb_window_t>(winId());
    // The background pixel comes first, because clearing fills with it; width and height 0 reach
    // to the window's edges.
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &black);
    xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
    xcb_flush(connection);
}

void CMyStatic::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void CMyStatic::dropEvent(QDropEvent *event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL counts.
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        event->acceptProposedAction();
        emit FileDropped(urls.first().toLocalFile().left(1023));
    }
}

void CMyStatic::mouseDoubleClickEvent(QMouseEvent *event) {
    emit DoubleClicked();
    event->accept();
}

void CMyStatic::paintEvent(QPaintEvent *) {
    emit NeedsRefresh();
}

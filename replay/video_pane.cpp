/*
 * Lends the video widget to a separate window and takes it back, reporting the widget's window id
 * after each move and resize. `child_` is set only while the widget is here, so closing twice or
 * resizing an empty pane leaves the widget alone.
 */
#include "video_pane.h"

#include "video_area.h"

#include <QResizeEvent>

CVideoPane::CVideoPane(std::function<void(unsigned long)> windowChanged, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      windowChanged_(std::move(windowChanged)) {
    setMinimumSize(150, 100);
    setSizeGripEnabled(true);
}

void CVideoPane::Told() {
    if (child_ != nullptr) {
        windowChanged_(child_->Window());
    }
}

void CVideoPane::AttachVideo(CMyStatic *video, const QRect &rect) {
    if (video == nullptr) {
        return;
    }
    home_ = video->parentWidget();
    savedRect_ = rect;
    child_ = video;
    video->setParent(this);
    video->setGeometry(QRect(QPoint(0, 0), size()));
    video->show();
    Told();
}

void CVideoPane::DetachVideo() {
    if (child_ != nullptr) {
        CMyStatic *video = child_;
        // Cleared before the move, so that Holds() is already false when the callback runs.
        child_ = nullptr;
        video->setParent(home_);
        video->setGeometry(savedRect_);
        video->show();
        // The id is read after setParent(), which may have replaced the window; Told() would be
        // silent here, with `child_` empty.
        windowChanged_(video->Window());
        if (home_ != nullptr) {
            home_->window()->show();
        }
    }
    hide();
}

void CVideoPane::reject() {
    DetachVideo();
}

void CVideoPane::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    if (child_ != nullptr) {
        child_->setGeometry(QRect(QPoint(0, 0), event->size()));
        Told();
    }
}

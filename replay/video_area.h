// The video area: a native X window the library draws into (its id goes to VLNET_OpenFile), kept
// out of Qt's own painting. Takes dropped files and double-clicks. GUI thread only.
#pragma once

#include <QWidget>

class CMyStatic : public QWidget {
    Q_OBJECT
public:
    explicit CMyStatic(QWidget *parent = nullptr);
    // The X window id the library is to draw into.
    unsigned long Window();
    // Black, where the library draws nothing.
    void ClearToBlack();
    QPaintEngine *paintEngine() const override { return nullptr; }

signals:
    void FileDropped(const QString &path);
    void DoubleClicked();
    // The window needs its picture again (exposed, moved into another parent, resized).
    void NeedsRefresh();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The full-window view: the video area moves into this maximised window and back. A native
// child window may get a new X window id when it changes parent; the pane then says so, so that
// the library draws into the new one. GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>

#include <functional>

class CMyStatic;

class CVideoPane : public QDialog {
    Q_OBJECT
public:
    // `windowChanged` gets the video window's id after every move (the dialog tells the library
    // and refreshes the picture).
    CVideoPane(std::function<void(unsigned long)> windowChanged, QWidget *parent = nullptr);

    // Moves `video` in, filling the pane, and keeps `rect` to give it back there.
    void AttachVideo(CMyStatic *video, const QRect &rect);
    // Gives the video area back to its dialog at the kept place and hides the pane.
    void DetachVideo();
    bool Holds() const { return !child_.isNull(); }

    void accept() override {} // Enter does not close the pane
    void reject() override;   // Escape and the window's close give the video back

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Told();

    std::function<void(unsigned long)> windowChanged_;
    QPointer<CMyStatic> child_;
    QPointer<QWidget> home_; // the video area's own parent
    QRect savedRect_;
};

// Replay's dialog: the recording search, the result list, and one file played at a time through
// the library's exports (vlnet.h only, as any host). GUI thread only; the library plays on its
// own threads and is polled every 500 ms.
#pragma once

#include "vlnet.h"

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMyStatic;
class CSortListCtrl;
class CToopTipHelp;
class CVideoPane;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimeEdit;

class CVL_ReplayDlg : public QDialog {
    Q_OBJECT
public:
    // `fixedDisks` lists the record disks for the two disk boxes (the machine's own, or a
    // test's).
    explicit CVL_ReplayDlg(std::function<std::vector<std::string>()> fixedDisks,
                           QWidget *parent = nullptr);
    ~CVL_ReplayDlg() override;

    // Stops what plays and opens `path` into `window`, silent; false when it cannot be opened
    // (then nothing is open).
    bool OpenAndPlay(const QString &path, unsigned long window);
    void StopPlayback();
    void SearchRecordings();

    VLNET_HANDLE PlayHandle() const { return playHandle_; }
    CMyStatic *VideoArea() const { return video_; }
    CVideoPane *Pane() const { return pane_; }

    // Enter and Escape do nothing: the dialog closes by its window's close only.
    void accept() override {}
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void FillDiskBoxes();
    void OnOpen();
    void OnStop();
    void OnContinue();
    void OnPause();
    void OnSlow();
    void OnFast();
    void OnStep();
    void OnSound();
    void OnSnapshot();
    void OnTimer();
    void OnSliderAction();
    void OnSliderReleased();
    void OnListDoubleClick(int row);
    void OnDrop(const QString &path);
    void OnVideoDoubleClick();
    void OnVideoWindowChanged(unsigned long window);
    void OpenOrSay(const QString &path);
    void ShowTime(uint32_t position);
    void Say(int message);
    void SetSoundIcon(bool on);

    std::function<std::vector<std::string>()> fixedDisks_;
    CSortListCtrl *list_;   // ctl1002
    QDateEdit *startDate_;  // ctl1003
    QDateEdit *endDate_;    // ctl1004
    QTimeEdit *startTime_;  // ctl1006
    QTimeEdit *endTime_;    // ctl1007
    QComboBox *searchMode_; // ctl1008
    QComboBox *hiddenBox_;  // ctl1011
    QLineEdit *address_;    // ctl1012
    QComboBox *channel_;    // ctl1009
    VLNET_HANDLE playHandle_ = nullptr;
    uint32_t durationSeconds_ = 0;
    std::vector<std::string> disks_; // the disk boxes' entries, in order
    QWidget *videoHolder_;           // where the video area sits in the dialog
    CMyStatic *video_;               // ctl1001
    QComboBox *startDisk_;           // ctl1014
    QComboBox *endDisk_;             // ctl1015
    QComboBox *fileType_;            // ctl1016
    QSlider *slider_;                // ctl1017
    bool dragging_ = false;
    QPushButton *fast_, *slow_, *snapshot_, *continue_, *pause_, *step_, *sound_;
    bool paused_ = false;
    bool soundOn_ = false;
    std::unique_ptr<CToopTipHelp> tips_;
    QLabel *time_;   // ctl1025
    QLabel *status_; // ctl1028
    CVideoPane *pane_ = nullptr;
    QString lastCaptureBase_;
    QTimer timer_;
};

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
#include <string>
#include <vector>

class CMyStatic;
class CVideoPane;
class RecordTableView;
class QComboBox;
class QDateEdit;
class QLabel;
class QLayout;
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
    // What the dialog tells the user in a message box.
    enum class Message { DiskOrder, MomentOrder, OpenFailed, SoundOffFailed, SoundOnFailed };

    void BuildControls();
    void BuildVideoArea();
    QLayout *BuildTransport();
    QWidget *BuildSearchPanel();
    void LayOutSearchPanel(QWidget *panel);
    void SaveListHeader();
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
    void OnDrop(const QString &path);
    void OnVideoDoubleClick();
    void OnVideoWindowChanged(unsigned long window);
    void OpenOrSay(const QString &path);
    void ShowTime(uint32_t position);
    void Say(Message message);
    void SetSoundIcon(bool on);

    std::function<std::vector<std::string>()> fixedDisks_;
    RecordTableView *list_;
    QDateEdit *startDate_;
    QDateEdit *endDate_;
    QTimeEdit *startTime_;
    QTimeEdit *endTime_;
    QComboBox *searchMode_;
    QComboBox *hiddenBox_; // kept hidden, as the window always had it
    QLineEdit *address_;
    QComboBox *channel_;
    VLNET_HANDLE playHandle_ = nullptr;
    uint32_t durationSeconds_ = 0;
    std::vector<std::string> disks_; // the disk boxes' entries, in order
    QWidget *videoHolder_;           // where the video area sits in the dialog
    CMyStatic *video_;
    QComboBox *startDisk_;
    QComboBox *endDisk_;
    QComboBox *fileType_;
    QSlider *slider_;
    bool dragging_ = false;
    QPushButton *fast_, *slow_, *snapshot_, *continue_, *pause_, *step_, *sound_;
    bool paused_ = false;
    bool soundOn_ = false;
    QLabel *time_;
    QLabel *status_;
    CVideoPane *pane_ = nullptr;
    QString lastCaptureBase_;
    QTimer timer_;
};

#include "replay_dlg.h"

#include "record_list.h"
#include "search/record_search.h"
#include "video_area.h"
#include "video_pane.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QTimeEdit>
#include <QUrl>

#include <ctime>

namespace {

// A path as the library takes it: the local 8-bit form, in at most 1023 bytes; a longer one
// becomes empty, so that opening it fails instead of opening a cut-off name.
QByteArray LibraryPath(const QString &path) {
    // This counts UTF-16 units, the test below counts bytes, and both are needed: 600 letters of
    // two bytes each in UTF-8 pass here but make 1200 bytes, so the result is empty.
    if (path.size() > 1022) {
        return {};
    }
    QByteArray bytes = QFile::encodeName(path);
    return bytes.size() > 1023 ? QByteArray() : bytes;
}

// Milliseconds since the system started, as the snapshot names carry them.
qint64 Ticks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345,678,901 ns give 12,345. The monotonic clock does not jump when the time of day
    // is set, and the milliseconds tell apart snapshots taken within the same second.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Our own snapshot picture: a small camera.
QIcon SnapshotIcon() {
    QPixmap picture(32, 32);
    // A new pixmap holds undefined pixels, so it is cleared before anything is drawn on it.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 2));
    painter.setBrush(QColor(90, 90, 90));
    painter.drawRoundedRect(QRectF(3, 9, 26, 18), 3, 3);
    painter.drawRect(QRectF(11, 5, 10, 5));
    painter.setBrush(QColor(200, 220, 255));
    painter.drawEllipse(QPointF(16, 18), 6, 6);
    painter.setBrush(QColor(255, 220, 80));
    painter.setPen(Qt::NoPen);
    painter.drawRect(QRectF(23, 11, 4, 3));
    return QIcon(picture);
}

QPushButton *TransportButton(QWidget *parent, const char *name, const QIcon &icon,
                             const QString &tip) {
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setFlat(true);
    // Push buttons in a QDialog are auto-default otherwise, and Enter pressed elsewhere in the
    // window could then trigger one of them.
    button->setAutoDefault(false);
    button->setToolTip(tip);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Returns the widget with its own type, so that naming fits into the expression that creates it.
template <typename T> T *Named(T *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Where Replay keeps its own settings (user scope) and, in them, the result list's header.
QSettings ReplaySettings() {
    return {QSettings::UserScope, QStringLiteral("Velmarosket"), QStringLiteral("Replay")};
}
QString ListWidthsKey() {
    return QStringLiteral("ListCtrls/1002");
} // the older widths, read only
QString ListHeaderKey() {
    return QStringLiteral("ListCtrls/ResultListHeader");
}

} // namespace

CVL_ReplayDlg::CVL_ReplayDlg(std::function<std::vector<std::string>()> fixedDisks, QWidget *parent)
    : QDialog(parent), fixedDisks_(std::move(fixedDisks)) {
    BuildControls();
    setWindowTitle(QStringLiteral(" Replay"));
    setWindowIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    const QSettings settings = ReplaySettings();
    if (!list_->RestoreHeaderState(settings.value(ListHeaderKey()).toByteArray())) {
        list_->RestoreColumnWidths(settings.value(ListWidthsKey()).toByteArray());
    }
    FillDiskBoxes();
    searchMode_->setCurrentIndex(0);
    channel_->setCurrentIndex(0);
    fileType_->setCurrentIndex(0);
    hiddenBox_->setCurrentIndex(0);
    slider_->setValue(0);
    SetSoundIcon(true);

    pane_ = new CVideoPane([this](unsigned long window) { OnVideoWindowChanged(window); });
    pane_->setWindowTitle(QStringLiteral(" Replay"));

    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, &CVL_ReplayDlg::OnTimer);
}

CVL_ReplayDlg::~CVL_ReplayDlg() {
    // The order matters: stopping still blackens video_, which may sit in the pane at that moment,
    // so the pane is deleted last. The list is a child widget and lives until the base destructor,
    // so its header can still be saved here.
    StopPlayback();
    SaveListHeader();
    delete pane_;
}

void CVL_ReplayDlg::SaveListHeader() {
    QSettings settings = ReplaySettings();
    settings.setValue(ListHeaderKey(), list_->SaveHeaderState());
}

void CVL_ReplayDlg::BuildControls() {
    // The three helpers create the members that the layout below places; slider_, time_ and
    // status_ come from BuildTransport.
    BuildVideoArea();
    QLayout *transport = BuildTransport();
    QWidget *panel = BuildSearchPanel();
    list_ = Named(new RecordTableView(this), "resultList");
    list_->setMinimumHeight(200);
    connect(list_, &RecordTableView::FileActivated, this, &CVL_ReplayDlg::OpenOrSay);

    // The video and the list take what the window grows by; the search panel keeps its size.
    auto *layout = new QGridLayout(this);
    layout->addWidget(videoHolder_, 0, 0);
    layout->addWidget(slider_, 1, 0);
    layout->addLayout(transport, 2, 0);
    layout->addWidget(panel, 0, 1, 3, 1);
    layout->addWidget(status_, 3, 0, 1, 2);
    layout->addWidget(list_, 4, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(0, 1);
    layout->setRowStretch(4, 1);
}

void CVL_ReplayDlg::BuildVideoArea() {
    videoHolder_ = new QWidget(this);
    videoHolder_->setMinimumSize(400, 300);
    videoHolder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    videoHolder_->installEventFilter(this);
    video_ = Named(new CMyStatic(videoHolder_), "videoArea");
    // The video has no layout in its holder, since it can be taken out to the pane; eventFilter
    // gives it the holder's size again when that changes.
    video_->setGeometry(videoHolder_->rect());
    connect(video_, &CMyStatic::FileDropped, this, &CVL_ReplayDlg::OnDrop);
    connect(video_, &CMyStatic::DoubleClicked, this, &CVL_ReplayDlg::OnVideoDoubleClick);
    // With a file open the library redraws the picture; without one the area has to be blackened
    // here.
    connect(video_, &CMyStatic::NeedsRefresh, this, [this] {
        if (playHandle_ != nullptr) {
            VLNET_ClientRefreshWnd(playHandle_);
        } else {
            video_->ClearToBlack();
        }
    });
}

QLayout *CVL_ReplayDlg::BuildTransport() {
    slider_ = Named(new QSlider(Qt::Horizontal, this), "positionSlider");
    slider_->setTickPosition(QSlider::NoTicks);
    // An empty range keeps the handle still while no file is open. OpenAndPlay sets the range to
    // the file's length in seconds, so the page step below is a jump of ten seconds.
    slider_->setRange(0, 0);
    slider_->setPageStep(10);
    slider_->installEventFilter(this);
    // actionTriggered comes from the user's moves and not from setValue, so the timer can move the
    // handle without causing a seek. With valueChanged each tick that moved it would seek.
    connect(slider_, &QSlider::actionTriggered, this, &CVL_ReplayDlg::OnSliderAction);

    QStyle *look = style();
    continue_ =
        TransportButton(this, "playButton", look->standardIcon(QStyle::SP_MediaPlay), tr("Play"));
    pause_ = TransportButton(this, "pauseButton", look->standardIcon(QStyle::SP_MediaPause),
                             tr("Pause"));
    slow_ = TransportButton(this, "slowerButton", look->standardIcon(QStyle::SP_MediaSeekBackward),
                            tr("Slower"));
    fast_ = TransportButton(this, "fasterButton", look->standardIcon(QStyle::SP_MediaSeekForward),
                            tr("Faster"));
    step_ = TransportButton(this, "stepButton", look->standardIcon(QStyle::SP_MediaSkipForward),
                            tr("Step"));
    sound_ = TransportButton(this, "soundButton", look->standardIcon(QStyle::SP_MediaVolume),
                             tr("Sound on/off"));
    snapshot_ = TransportButton(this, "snapshotButton", SnapshotIcon(), tr("Snapshot"));
    connect(continue_, &QPushButton::clicked, this, &CVL_ReplayDlg::OnContinue);
    connect(pause_, &QPushButton::clicked, this, &CVL_ReplayDlg::OnPause);
    connect(slow_, &QPushButton::clicked, this, &CVL_ReplayDlg::OnSlow);
    connect(fast_, &QPushButton::clicked, this, &CVL_ReplayDlg::OnFast);
    connect(step_, &QPushButton::clicked, this, &CVL_ReplayDlg::OnStep);
    connect(sound_, &QPushButton::clicked, this, &CVL_ReplayDlg::OnSound);
    connect(snapshot_, &QPushButton::clicked, this, &CVL_ReplayDlg::OnSnapshot);
    time_ = Named(new QLabel(QStringLiteral("00:00/00:00"), this), "timeLabel");
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_ = Named(new QLabel(QStringLiteral("..."), this), "statusLabel");
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *transport = new QHBoxLayout;
    for (QPushButton *button : {continue_, pause_, slow_, fast_, step_, sound_, snapshot_}) {
        transport->addWidget(button);
    }
    transport->addStretch();
    transport->addWidget(time_);
    return transport;
}

QWidget *CVL_ReplayDlg::BuildSearchPanel() {
    auto *panel = new QGroupBox(this);
    // The defaults span the whole of today, from 00:00:00 to 23:59:59.
    startDate_ = Named(new QDateEdit(QDate::currentDate(), panel), "startDate");
    startTime_ = Named(new QTimeEdit(QTime(0, 0, 0), panel), "startTime");
    endDate_ = Named(new QDateEdit(QDate::currentDate(), panel), "endDate");
    endTime_ = Named(new QTimeEdit(QTime(23, 59, 59), panel), "endTime");
    for (QDateEdit *date : {startDate_, endDate_}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    for (QTimeEdit *time : {startTime_, endTime_}) {
        time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    }
    searchMode_ = Named(new QComboBox(panel), "searchMode");
    searchMode_->addItem(tr("Specified IP"));
    address_ = Named(new QLineEdit(panel), "addressEdit");
    // The digits are optional, and text() leaves out the blanks, so an untouched box reads as
    // three dots, which SearchRecordings turns into address 0.
    address_->setInputMask(QStringLiteral("000.000.000.000;_"));
    hiddenBox_ = Named(new QComboBox(panel), "hiddenBox");
    hiddenBox_->addItem(tr("All"));
    hiddenBox_->hide();
    channel_ = Named(new QComboBox(panel), "channelBox");
    // Entry 0 is All and entry n is channel n, so the search can use the index as the channel
    // number. New entries must keep this match.
    channel_->addItem(tr("All"));
    for (int n = 1; n <= 8; ++n) {
        channel_->addItem(QString::number(n));
    }
    startDisk_ = Named(new QComboBox(panel), "startDisk");
    endDisk_ = Named(new QComboBox(panel), "endDisk");
    fileType_ = Named(new QComboBox(panel), "fileTypeBox");
    // The position in this list is passed to the search as the file type: 0 for All, 1 for Normal,
    // 2 for Alarm. Changing the order would change what is searched.
    fileType_->addItems({tr("All"), tr("Normal"), tr("Alarm")});
    LayOutSearchPanel(panel);
    return panel;
}

void CVL_ReplayDlg::LayOutSearchPanel(QWidget *panel) {
    auto *search = Named(new QPushButton(tr("Search"), panel), "searchButton");
    auto *open = Named(new QPushButton(tr("Open"), panel), "openButton");
    auto *stop = Named(new QPushButton(tr("Stop"), panel), "stopButton");
    for (QPushButton *button : {search, open, stop}) {
        button->setAutoDefault(false);
    }
    connect(search, &QPushButton::clicked, this, &CVL_ReplayDlg::SearchRecordings);
    connect(open, &QPushButton::clicked, this, &CVL_ReplayDlg::OnOpen);
    connect(stop, &QPushButton::clicked, this, &CVL_ReplayDlg::OnStop);

    auto *form = new QGridLayout(panel);
    form->addWidget(new QLabel(tr("Start time"), panel), 0, 0);
    form->addWidget(startDate_, 0, 1, 1, 2);
    form->addWidget(startTime_, 0, 3);
    form->addWidget(new QLabel(tr("End time"), panel), 1, 0);
    form->addWidget(endDate_, 1, 1, 1, 2);
    form->addWidget(endTime_, 1, 3);
    form->addWidget(new QLabel(tr("Search by"), panel), 2, 0);
    form->addWidget(searchMode_, 2, 1, 1, 3);
    form->addWidget(Named(new QLabel(tr("Device IP"), panel), "addressLabel"), 3, 0);
    form->addWidget(address_, 3, 1, 1, 3);
    form->addWidget(new QLabel(tr("Channel"), panel), 4, 0);
    form->addWidget(channel_, 4, 1);
    form->addWidget(new QLabel(tr("Start disk"), panel), 4, 2);
    form->addWidget(startDisk_, 4, 3);
    form->addWidget(new QLabel(tr("File type"), panel), 5, 0);
    form->addWidget(fileType_, 5, 1);
    form->addWidget(new QLabel(tr("End disk"), panel), 5, 2);
    form->addWidget(endDisk_, 5, 3);
    auto *commands = new QVBoxLayout;
    for (QPushButton *button : {search, open, stop}) {
        commands->addWidget(button);
    }
    form->addLayout(commands, 6, 0, 1, 2);
    // The empty row below the buttons takes the spare height, so the form stays together at the
    // top.
    form->setRowStretch(7, 1);
}

void CVL_ReplayDlg::FillDiskBoxes() {
    // The list is kept because the boxes' indexes are used as indexes into it. At first the boxes
    // span every disk; with no disk both indexes are -1, which SearchRecordings checks for.
    disks_ = fixedDisks_();
    for (const std::string &disk : disks_) {
        startDisk_->addItem(QString::fromStdString(disk));
        endDisk_->addItem(QString::fromStdString(disk));
    }
    startDisk_->setCurrentIndex(0);
    endDisk_->setCurrentIndex(endDisk_->count() - 1);
}

void CVL_ReplayDlg::SetSoundIcon(bool on) {
    sound_->setIcon(
        style()->standardIcon(on ? QStyle::SP_MediaVolume : QStyle::SP_MediaVolumeMuted));
}

void CVL_ReplayDlg::Say(Message message) {
    QString text;
    switch (message) {
    case Message::DiskOrder:
        text = tr("The start disk must not come after the end disk.");
        break;
    case Message::OpenFailed:
        text = tr("The file could not be opened.");
        break;
    case Message::SoundOffFailed:
        text = tr("The sound could not be switched off.");
        break;
    case Message::SoundOnFailed:
        text = tr("The sound could not be switched on.");
        break;
    case Message::MomentOrder:
        text = tr("The start time must not be later than the end time.");
        break;
    }
    QMessageBox::information(this, QStringLiteral(" Replay"), text);
}

void CVL_ReplayDlg::ShowTime(uint32_t position) {
    // Minutes are not split into hours: 3725 seconds show as 62:05. The total comes from
    // durationSeconds_, so that must be set before the call.
    time_->setText(QString::asprintf("%02u:%02u/%02u:%02u", position / 60, position % 60,
                                     durationSeconds_ / 60, durationSeconds_ % 60));
}

bool CVL_ReplayDlg::OpenAndPlay(const QString &path, unsigned long window) {
    if (playHandle_ != nullptr) {
        // The old file is closed before the new one is tried, so a failed opening leaves nothing
        // playing. A path that is too long arrives as an empty name and is meant to fail the same
        // way.
        StopPlayback();
    }
    update();
    const QByteArray name = LibraryPath(path);
    playHandle_ = VLNET_OpenFile(name.constData(), static_cast<VLNET_WND>(window), 0);
    if (playHandle_ == nullptr) {
        // Nothing open: the controls as they are without a file.
        slider_->setRange(0, 0);
        time_->setText(QStringLiteral("00:00/00:00"));
        return false;
    }
    VLNET_ClientStopAudio(playHandle_); // playback always starts silent
    status_->setText(path);
    // Read before ShowTime and setRange, which both use it.
    durationSeconds_ = VLNET_ReplayTotalTime(playHandle_);
    ShowTime(0);
    slider_->setRange(0, int(durationSeconds_));
    slider_->setValue(0);
    timer_.start();
    soundOn_ = false;
    SetSoundIcon(false);
    paused_ = false; // a new file plays
    return true;
}

void CVL_ReplayDlg::StopPlayback() {
    // Makes a call without an open file harmless; the destructor, closeEvent and OnStop all call
    // this without checking.
    if (playHandle_ == nullptr) {
        return;
    }
    VLNET_ClientRefreshWnd(playHandle_);
    VLNET_CloseFile(playHandle_);
    // Cleared right after closing, so that a refresh asked for by the video paints black instead
    // of using the closed handle.
    playHandle_ = nullptr;
    video_->ClearToBlack();
    timer_.stop();
    time_->setText(QStringLiteral("00:00/00:00"));
}

void CVL_ReplayDlg::OpenOrSay(const QString &path) {
    // The window is asked for at each opening, since it may have changed when the video moved
    // between the holder and the pane.
    if (!OpenAndPlay(path, video_->Window())) {
        Say(Message::OpenFailed);
    }
}

void CVL_ReplayDlg::OnOpen() {
    // Qt takes the patterns from the last pair of brackets in each filter; what stands before is
    // the label. Cancelling gives an empty path, and the current file then plays on.
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), QString(),
        QStringLiteral("(*.H264) (*H264 *h264);;(*.AVI) (*avi *AVI);;ALL(*.*) (*)"), nullptr,
        QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    if (!path.isEmpty()) {
        OpenOrSay(path);
    }
}

void CVL_ReplayDlg::OnStop() {
    StopPlayback();
    update();
    video_->ClearToBlack();
    // StopPlayback leaves the slider where it was, so it goes back to the start here.
    slider_->setValue(0);
}

void CVL_ReplayDlg::OnContinue() {
    if (playHandle_ != nullptr) {
        VLNET_ReplayContinue(playHandle_);
        paused_ = false;
    }
}

void CVL_ReplayDlg::OnPause() {
    if (playHandle_ != nullptr) {
        VLNET_ReplayPause(playHandle_);
        // Records that the user asked for the pause. The pause during a slider drag does not set
        // it, and so OnSliderReleased can tell the two apart.
        paused_ = true;
    }
}

void CVL_ReplayDlg::OnSlow() {
    if (playHandle_ != nullptr) {
        VLNET_SpeedSlow(playHandle_);
    }
}

void CVL_ReplayDlg::OnFast() {
    if (playHandle_ != nullptr) {
        VLNET_SpeedFast(playHandle_);
    }
}

void CVL_ReplayDlg::OnStep() {
    if (playHandle_ != nullptr) {
        VLNET_ReplayStepByStep(playHandle_);
    }
}

void CVL_ReplayDlg::OnSound() {
    if (playHandle_ == nullptr) {
        return;
    }
    if (soundOn_) {
        // The icon and soundOn_ change only after the library reports success with a nonzero
        // result, so after a failure they still show the former state.
        if (VLNET_ClientStopAudio(playHandle_) != 0) {
            SetSoundIcon(false);
            soundOn_ = false;
        } else {
            Say(Message::SoundOffFailed);
        }
    } else if (VLNET_ClientPlayAudio(playHandle_) != 0) {
        SetSoundIcon(true);
        soundOn_ = true;
    } else {
        Say(Message::SoundOnFailed);
    }
}

void CVL_ReplayDlg::OnSnapshot() {
    if (playHandle_ == nullptr) {
        return;
    }
    // Taken once for both the folder and the file name; two readings around midnight could put a
    // picture into the wrong day's folder.
    const QDateTime now = QDateTime::currentDateTime();
    QString base;
    {
        const QSettings settings(QSettings::SystemScope, QStringLiteral("RUV"),
                                 QStringLiteral("Tarquex"));
        const QVariant stored = settings.value(QStringLiteral("CapturePath"));
        // A stored folder counts only if it is not empty and takes at most 510 bytes in UTF-8;
        // otherwise the user's pictures folder is used.
        if (stored.isValid() && !stored.toString().isEmpty() &&
            stored.toString().toUtf8().size() <= 510) {
            base = stored.toString();
        } else {
            base = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        }
    }
    // Both /data and /data/ become /data/Capture, without a doubled slash.
    base +=
        base.endsWith(QLatin1Char('/')) ? QStringLiteral("Capture") : QStringLiteral("/Capture");
    const QString day = base + QLatin1Char('/') + now.toString(QStringLiteral("yyyy-MM-dd"));
    const QString file = day + QLatin1Char('/') +
                         now.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")) +
                         QStringLiteral("_%1.jpg").arg(Ticks());
    // Said in the status line rather than lost: a folder that cannot be made, a path too long.
    const QByteArray name = LibraryPath(file);
    // mkpath also creates missing parent folders and succeeds when the folder exists. The empty
    // name is tested before the capture call, so the library is not asked to write to a path that
    // was too long.
    if (!QDir().mkpath(day)) {
        status_->setText(tr("The snapshot folder %1 cannot be created.").arg(day));
    } else if (name.isEmpty() || VLNET_ClientCapturePicture(playHandle_, name.constData()) == 0) {
        status_->setText(tr("The snapshot %1 cannot be written.").arg(file));
    }
    // Opens the day's folder only when the base differs from that of the last snapshot, so a
    // series of pictures does not open a window each time. A new day under the same base does not
    // open one either.
    if (base != lastCaptureBase_) {
        lastCaptureBase_ = base;
        QDesktopServices::openUrl(QUrl::fromLocalFile(day));
    }
}

void CVL_ReplayDlg::OnTimer() {
    // During a drag the user holds the slider; an update from here would pull the handle back to
    // the old position.
    if (playHandle_ == nullptr || dragging_) {
        return;
    }
    const uint32_t position = VLNET_ReplayCurTime(playHandle_);
    slider_->setValue(int(position));
    ShowTime(position);
}

void CVL_ReplayDlg::OnSliderAction() {
    if (playHandle_ == nullptr) {
        return;
    }
    if (!dragging_) {
        VLNET_ReplayPause(playHandle_); // the first move of a drag halts playback
    }
    // While actionTriggered is being handled, sliderPosition already has the new place but value()
    // still has the old one. The lower bound keeps the conversion to unsigned from wrapping.
    const auto position = uint32_t(std::max(0, slider_->sliderPosition()));
    VLNET_ReplaySeek(playHandle_, position);
    ShowTime(position);
    // Set last, as the test above needs to see the first move. Clicks and keys set it too, and
    // OnSliderReleased clears it.
    dragging_ = true;
}

void CVL_ReplayDlg::OnSliderReleased() {
    if (playHandle_ == nullptr || !dragging_) {
        return;
    }
    dragging_ = false;
    // After Pause and a drag the file stays paused at the new place; without Pause it plays on
    // from there.
    if (!paused_) {
        VLNET_ReplayContinue(playHandle_);
    }
}

bool CVL_ReplayDlg::eventFilter(QObject *watched, QEvent *event) {
    // A held key sends repeated releases, and only the real one ends the move. The call is queued
    // so that the slider handles its own release first; made directly, it would clear dragging_
    // before a last slider action could set it again.
    if (watched == slider_ && (event->type() == QEvent::MouseButtonRelease ||
                               (event->type() == QEvent::KeyRelease &&
                                !static_cast<QKeyEvent *>(event)->isAutoRepeat()))) {
        // The end of a drag, a click or a key on the slider.
        QMetaObject::invokeMethod(this, &CVL_ReplayDlg::OnSliderReleased, Qt::QueuedConnection);
    } else if (watched == videoHolder_ && event->type() == QEvent::Resize &&
               video_->parentWidget() == videoHolder_) {
        video_->setGeometry(videoHolder_->rect()); // the video fills its place as it grows
    } else if (watched == videoHolder_ && event->type() == QEvent::Paint && pane_ != nullptr &&
               pane_->isVisible()) {
        // Where the video was, while it is in the pane: a black frame.
        QPainter painter(videoHolder_);
        painter.setPen(Qt::black);
        // A one-pixel outline reaches one pixel past the rectangle's size, so 400 × 300 is drawn
        // as 399 × 299 to keep the right and bottom edges visible.
        painter.drawRect(videoHolder_->rect().adjusted(0, 0, -1, -1));
        // Ends the event here, so the holder's own painting does not follow.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CVL_ReplayDlg::OnDrop(const QString &path) {
    OpenOrSay(path);
}

void CVL_ReplayDlg::OnVideoDoubleClick() {
    // The signal comes from the video itself, so the same double click works in both places and
    // brings the video back when the pane has it.
    if (pane_->Holds()) {
        pane_->DetachVideo();
        return;
    }
    pane_->showMaximized();
    pane_->AttachVideo(video_, videoHolder_->rect());
    // Asks for a repaint, in which eventFilter draws the frame that marks the empty place.
    videoHolder_->update();
}

void CVL_ReplayDlg::OnVideoWindowChanged(unsigned long window) {
    if (playHandle_ != nullptr) {
        // The library draws into a native window, so it must learn the new one; the refresh then
        // brings the picture up without waiting for the next frame, which matters while paused.
        VLNET_ClientSetWnd(playHandle_, static_cast<VLNET_WND>(window));
        VLNET_ClientRefreshWnd(playHandle_);
    }
    if (video_->parentWidget() == videoHolder_) {
        video_->setGeometry(videoHolder_->rect()); // the window may have changed size meanwhile
    }
    videoHolder_->update();
}

void CVL_ReplayDlg::SearchRecordings() {
    const int startDisk = startDisk_->currentIndex();
    const int endDisk = endDisk_->currentIndex();
    const auto moment = [](const QDate &date, const QTime &time) {
        return vlsearch::Moment{date.year(), date.month(),  date.day(),
                                time.hour(), time.minute(), time.second()};
    };
    const vlsearch::Moment start = moment(startDate_->date(), startTime_->time());
    const vlsearch::Moment end = moment(endDate_->date(), endTime_->time());
    // Must come before the conversions to size_t below, where -1 would become a huge index.
    if (startDisk < 0 || endDisk < 0) {
        return; // no disk to search
    }
    switch (vlsearch::CheckSearch(size_t(startDisk), size_t(endDisk), start, end)) {
    case vlsearch::Refusal::DiskOrder:
        Say(Message::DiskOrder);
        return;
    case vlsearch::Refusal::MomentOrder:
        Say(Message::MomentOrder);
        return;
    case vlsearch::Refusal::None:
        break;
    }
    vlsearch::SearchCriteria criteria;
    // The end disk is included, hence the + 1: start 1 and end 2 copy two disks. The range needs a
    // start that is not after the end, so it is built only after the check above.
    criteria.disks.assign(disks_.begin() + startDisk, disks_.begin() + endDisk + 1);
    criteria.start = start;
    criteria.end = end;
    criteria.channel = channel_->currentIndex();
    criteria.fileType = fileType_->currentIndex();
    // The address box's four parts, each at most 255; all zero means every device.
    uint32_t address = 0;
    for (const QString &part : address_->text().split(QLatin1Char('.'))) {
        // Each part moves the earlier ones up by a byte, so 1, 2, 3 and 4 give 0x01020304. A blank
        // part counts as 0, and 300 becomes 255 so that it cannot spill into its neighbour.
        address = address << 8 | uint32_t(std::min(255, part.trimmed().toInt()));
    }
    criteria.address = vlsearch::AddressFilter(address);
    list_->ShowRecords(vlsearch::SearchRecordings(criteria));
}

void CVL_ReplayDlg::closeEvent(QCloseEvent *event) {
    StopPlayback();
    // The pane is a window of its own and may still be on the screen with the video, so it is
    // hidden by hand. done() then ends the exec() in which InitInstance waits.
    pane_->hide();
    event->accept();
    done(QDialog::Rejected);
}

// Replay's dialog under Xvfb against the real library: a 10 s record file opened through the
// button, the result list and a drop; the transport, the slider, the sound, snapshots, the
// full-window pane, the search with its refusals, the result list (sorting, sizing, its saved
// header), the languages and the start without texts.
#include "record_list.h"
#include "replay_app.h"
#include "replay_dlg.h"
#include "support/modal_window.h"
#include "video_area.h"
#include "video_pane.h"
#include "vlnet.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <functional>

namespace {

using testsupport::OnNextModal;

// The text of the next message box, which is then closed.
std::shared_ptr<QString> CatchMessage(QWidget *except) {
    // The handler runs after this function has returned, so the text lives in a shared pointer
    // held by both the lambda and the caller. A plain local captured by reference would be gone by
    // then.
    auto text = std::make_shared<QString>();
    OnNextModal(except, [text](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            *text = box->text();
            // A message box blocks the click that raised it, so it has to be closed from here or
            // the case would never get past its Click.
            box->accept();
        }
    });
    // Still empty at this point. Callers arm this before the click that raises the box and read
    // the text after that click has returned.
    return text;
}

// Replay's own settings, where the list's header is kept.
QSettings ReplaySettingsForTest() {
    // User scope, so the settings lie below XDG_CONFIG_HOME, which main points at a temporary
    // folder. Scope and both names have to match what the dialog uses, or removing the saved
    // header would have no effect on it.
    return {QSettings::UserScope, "Velmarosket", "Replay"};
}

// The library's running count of pictures shown for one open file. The cases compare two readings:
// equal means halted, a higher one means playing. The size field is filled in before the call.
uint64_t Shown(VLNET_HANDLE handle) {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    VLNET_GetClientStats(handle, &stats);
    return stats.picturesShown;
}

// How much of a window's picture is not black (0..1), read back from the X server.
double Lit(QWidget *widget) {
    // Grabs the widget's window from the screen instead of asking the widget to render itself, so
    // what the library has drawn into that window is seen too.
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(widget->winId())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // A window that cannot be grabbed counts as dark, which lets the retrying checks try again,
    // and the division below never meets a zero total.
    if (image.isNull() || image.width() == 0) {
        return 0;
    }
    int lit = 0;
    int all = 0;
    // Every fourth pixel of every fourth row is enough: a 320x240 picture gives 80 x 60 = 4800
    // samples instead of 76800.
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            ++all;
            lit += qGray(image.pixel(x, y)) > 40 ? 1 : 0;
        }
    }
    return double(lit) / all;
}

} // namespace

// Takes the folders the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // Found by its name: snapshotsAndTheDayFolder registers it with the string "Open", so it has
    // to stay a slot, and a rename here needs the same rename there.
    void Open(const QUrl &url) { opened.append(url.toLocalFile()); }
};

// Drives the whole dialog through its controls, found by object name, and judges it by its labels,
// by the library's counters and by pixels on the screen. The record file and the disk folder are
// made once in initTestCase and shared by the cases; the dialog is built anew for each case by
// init and destroyed by cleanup, so no case inherits an open file or a pause.
class ReplayTest : public QObject {
    Q_OBJECT
public:
    explicit ReplayTest(QString folder) : folder_(std::move(folder)) {}

private:
    QString folder_; // XDG_CONFIG_DIRS
    QTemporaryDir work_;
    QString record_; // a 10 s record file with sound
    QString disk_;   // a record disk with that file in today's folder
    // Null between cleanup and the next init. Pointers to controls die with it and have to be
    // fetched again after a reset.
    std::unique_ptr<CVL_ReplayDlg> dialog_;

    CVL_ReplayDlg &Dialog() { return *dialog_; }
    // Never returns null: a missing or renamed control ends the whole run with its name in the
    // message, so callers use the result unchecked.
    template <typename T = QWidget> T *Control(const char *name) {
        T *control = Dialog().findChild<T *>(QLatin1String(name));
        if (control == nullptr) {
            qFatal("no control %s", name);
        }
        return control;
    }
    QString Time() { return Control<QLabel>("timeLabel")->text(); }
    void Click(const char *name) { QTest::mouseClick(Control<QPushButton>(name), Qt::LeftButton); }
    // The seconds played, read back from the label: "01:05/00:10" gives 5 from the part before the
    // slash and 60 * 1 from the minutes, so 65. Whole seconds only, which is why the checks on
    // speed allow for a step of one.
    int Position() {
        return Time().section('/', 0, 0).section(':', 1).toInt() +
               60 * Time().section(':', 0, 0).toInt();
    }
    // Opens the record file without the file picker, for the cases that are about something else.
    // The label is checked at once, before playback has reached its first full second.
    void OpenDirectly() {
        QVERIFY(Dialog().OpenAndPlay(record_, Dialog().VideoArea()->Window()));
        QCOMPARE(Time(), QString("00:00/00:10"));
    }
    // Writes the system-wide settings file below the folder main put in XDG_CONFIG_DIRS. An
    // invalid QVariant leaves the file without the value, which is how a case asks for the default
    // folder. The QSettings object writes its changes out when it goes at the end of the function,
    // so the file is ready when the caller clicks.
    void WriteCaptureSetting(const QVariant &value) {
        QDir().mkpath(folder_ + "/RUV");
        QSettings settings(folder_ + "/RUV/Tarquex.conf", QSettings::IniFormat);
        settings.clear();
        if (value.isValid()) {
            settings.setValue("CapturePath", value);
        }
    }

private slots:
    // Runs once before all cases. Makes a picture stream and a sound stream, joins them into one
    // record file and lays out a record disk with two copies of it.
    void initTestCase() {
        VLNET_Startup(0, 0, nullptr, 0);
        const QString stream = work_.filePath("s.264");
        const QString sound = work_.filePath("s.alaw");
        // The name carries data: the search reports the 3 between the underscores as the channel,
        // and the address filter works on the part in brackets.
        record_ = work_.filePath("cam(192.168.0.100_80)_3_test.h264");
        const auto run = [](const QString &command) {
            QCOMPARE(std::system(qPrintable(command + " >/dev/null 2>&1")), 0);
        };
        // 25 pictures a second with a key picture every 25 gives one place to seek to in each
        // second, which the slider case counts on. The half second over ten keeps the length at a
        // full 10 when it is cut to whole seconds.
        run("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 10.5 -c:v libx264 -g 25 -bf 0 "
            "-pix_fmt yuv420p -bsf:v h264_metadata=aud=insert -f h264 " +
            stream);
        run("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 10.5 -ar 8000 -ac 1 "
            "-f alaw " +
            sound);
        // The record path is quoted because its brackets would otherwise be read by the shell.
        run(QString(VLNET_TOOL_BIN) + " mkrec '" + record_ + "' --h264 " + stream + " --alaw " +
            sound + " --fps 25 --size 320x240");
        disk_ = work_.filePath("disk");
        // The day folder bears today's date, since the search cases leave the dialog's dates as
        // they are when they expect to find the files.
        const QString day =
            disk_ + "/VL_Record/Normal/" + QDate::currentDate().toString("yyyy-MM-dd");
        QVERIFY(QDir().mkpath(day));
        QVERIFY(QFile::copy(record_, day + "/cam(192.168.0.100_80)_3_test.h264"));
        // Same contents, but another address and channel, so the filter and the sort have
        // something to tell the two files apart by.
        QVERIFY(QFile::copy(record_, day + "/cam(192.168.0.101_80)_4_test.h264"));
    }
    void cleanupTestCase() { VLNET_Cleanup(); }

    // Runs before each case, and is also called directly by the header case to stand for a second
    // start of the program.
    void init() {
        const std::string disk = disk_.toStdString();
        // The dialog gets its disks from this function instead of the machine. The order counts:
        // index 0 is the prepared disk and index 1 the root, which searchRefusals picks to put the
        // start after the end.
        dialog_ = std::make_unique<CVL_ReplayDlg>([disk] {
            return std::vector<std::string>{disk, "/"};
        });
        Dialog().show();
        // Clicks and screen grabs need a window that is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&Dialog()));
    }
    void cleanup() { dialog_.reset(); }

    void openThroughTheButtonAndPlay() {
        QStringList filters;
        // Armed before the click, because the picker runs its own event loop inside Click. That
        // also makes the captures by reference sound: the handler has finished by the time Click
        // returns.
        OnNextModal(&Dialog(), [&](QWidget *modal) {
            if (auto *picker = qobject_cast<QFileDialog *>(modal)) {
                filters = picker->nameFilters();
                // The whole path typed in, as a user may: no wait for the folder's listing.
                if (auto *name = picker->findChild<QLineEdit *>("fileNameEdit")) {
                    name->setText(record_);
                }
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so the picker's own version still runs.
                static_cast<QDialog *>(picker)->accept();
            } else {
                // Some other window, such as an error box, is dismissed so that the click returns
                // and the checks below fail instead of hanging.
                static_cast<QDialog *>(modal)->reject();
            }
        });
        Click("openButton");
        QCOMPARE(filters,
                 (QStringList{"(*.H264) (*H264 *h264)", "(*.AVI) (*avi *AVI)", "ALL(*.*) (*)"}));
        QVERIFY(Dialog().PlayHandle() != nullptr);
        QCOMPARE(Time(), QString("00:00/00:10"));
        QCOMPARE(Control<QLabel>("statusLabel")->text(), record_);
        // The slider counts in whole seconds, so its maximum equals the length in the label.
        QCOMPARE(Control<QSlider>("positionSlider")->maximum(), 10);
        QTRY_VERIFY_WITH_TIMEOUT(Position() >= 1, 5000);
        QVERIFY(Time().endsWith("/00:10"));
        // The test picture is mostly bright, so more than half of the samples lit means that a
        // picture is on the screen and not just an empty black area.
        QTRY_VERIFY_WITH_TIMEOUT(Lit(Dialog().VideoArea()) > 0.5, 5000);

        Click("stopButton"); // stop
        QVERIFY(Dialog().PlayHandle() == nullptr);
        QCOMPARE(Time(), QString("00:00/00:00"));
        QCOMPARE(Control<QLabel>("statusLabel")->text(), record_); // the last path stays
    }

    void searchListsAndADoubleClickPlays() {
        Click("searchButton");
        auto *list = Control<RecordTableView>("resultList");
        QCOMPARE(list->RowCount(), 2);
        QCOMPARE(list->Text(0, 0), QString("1"));
        QVERIFY(list->Text(0, 1).endsWith("cam(192.168.0.100_80)_3_test.h264"));
        QCOMPARE(list->Text(0, 2), QString("3"));
        QCOMPARE(list->Text(0, 3), QString("Normal"));
        // Eight digits for the day, a space, then the time, as in "20101010 10:00:00". Written
        // this way, text order is also time order.
        QVERIFY(
            QRegularExpression("^\\d{8} \\d\\d:\\d\\d:\\d\\d$").match(list->Text(0, 4)).hasMatch());
        // Every column but the path's shows its texts whole ("Normal" was cut to "No...al").
        for (int column : {0, 2, 3, 4, 5}) {
            QVERIFY2(list->columnWidth(column) >= list->WidthNeeded(column),
                     qPrintable(QString::number(column)));
        }
        // Measured from the font here, so that the check does not rest on the list's own
        // WidthNeeded alone.
        QVERIFY(list->columnWidth(RecordTableModel::Type) >
                list->fontMetrics().horizontalAdvance("Normal"));

        // The address filter: exact.
        Control<QLineEdit>("addressEdit")->setText("192.168.0.101");
        Click("searchButton");
        QCOMPARE(list->RowCount(), 1);
        QCOMPARE(list->Text(0, 2), QString("4"));

        // visualRect is in the viewport's coordinates, so the clicks below go to the viewport and
        // not to the list itself.
        const QRect row = list->visualRect(list->model()->index(0, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(Dialog().PlayHandle() == nullptr); // a single click does nothing
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(Dialog().PlayHandle() != nullptr);
        QVERIFY(Control<QLabel>("statusLabel")->text().endsWith("_4_test.h264"));
    }

    // The list's header (widths, sort) is saved when the dialog goes and is there the next time.
    void theListHeaderIsKeptForTheNextStart() {
        auto *list = Control<RecordTableView>("resultList");
        // An odd width that the automatic sizing is unlikely to arrive at, so finding it again
        // means that it was restored.
        list->setColumnWidth(RecordTableModel::File, 411);
        QHeaderView *header = list->horizontalHeader();
        const auto click = [&](int column) {
            const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
        };
        // The first click sorts upwards, the second turns the order round. Descending is worth
        // saving because it differs from what a single click would give.
        click(RecordTableModel::Channel);
        click(RecordTableModel::Channel);
        QCOMPARE(list->Sorted()->sortOrder(), Qt::DescendingOrder);
        // Destroying the dialog is what saves the header, and init then builds one that reads it.
        // The old list pointer is dead from here on and is fetched again below.
        dialog_.reset();
        init();
        list = Control<RecordTableView>("resultList");
        QCOMPARE(list->columnWidth(RecordTableModel::File), 411);
        QCOMPARE(list->Sorted()->sortColumn(), int(RecordTableModel::Channel));
        QCOMPARE(list->Sorted()->sortOrder(), Qt::DescendingOrder);
        Click("searchButton"); // the rows come in the order the header shows
        // Channel 4 comes first now, where an unsorted search puts 3 first. The running number
        // still starts at 1, because it follows the place in the list and not the file.
        QCOMPARE(list->Text(0, RecordTableModel::Channel), QString("4"));
        QCOMPARE(list->Text(1, RecordTableModel::Channel), QString("3"));
        QCOMPARE(list->Text(0, RecordTableModel::Number), QString("1"));
        // Back to no sort for the other cases.
        dialog_.reset();
        // Has to stand between the two dialogs: removed earlier, the value would be written again
        // when the dialog goes; removed later, the new dialog would already have read it.
        ReplaySettingsForTest().remove("ListCtrls/ResultListHeader");
        init();
    }

    // Laid out, not fixed: a larger window gives the video and the list the room, and the video
    // area keeps filling its place.
    void theVideoAndTheListGrowWithTheWindow() {
        CMyStatic *video = Dialog().VideoArea();
        auto *list = Control<RecordTableView>("resultList");
        const QSize videoBefore = video->size();
        const int listBefore = list->height();
        // The checks ask for 200 of the 300 added in width and 150 of the 200 added in height,
        // which leaves the layout some room for margins and the other controls.
        Dialog().resize(Dialog().width() + 300, Dialog().height() + 200);
        QTRY_VERIFY(video->width() > videoBefore.width() + 200);
        QTRY_VERIFY(video->height() + list->height() > videoBefore.height() + listBefore + 150);
        // The video widget covers its parent exactly. It has to follow the parent's size after a
        // resize and not only at the start.
        QCOMPARE(video->geometry(), video->parentWidget()->rect());
    }

    void searchRefusals() {
        Control<QComboBox>("startDisk")->setCurrentIndex(1);
        Control<QComboBox>("endDisk")->setCurrentIndex(0);
        auto message = CatchMessage(&Dialog());
        Click("searchButton");
        QCOMPARE(*message, QString("The start disk must not come after the end disk."));
        // Puts the disks in order again, so that the search gets as far as the check of the times.
        Control<QComboBox>("startDisk")->setCurrentIndex(0);
        // The end is left alone, so a start of tomorrow lies after it.
        Control<QDateEdit>("startDate")->setDate(QDate::currentDate().addDays(1));
        // A handler serves one box only, so the second refusal needs its own.
        message = CatchMessage(&Dialog());
        Click("searchButton");
        QCOMPARE(*message, QString("The start time must not be later than the end time."));
        QCOMPARE(Control<RecordTableView>("resultList")->RowCount(), 0);
    }

    void aDroppedFilePlaysAndABadOneIsRefused() {
        // Sends the two events of a drop straight to the video area. sendEvent returns only when
        // the event has been handled, so the data on the stack outlives its use.
        const auto drop = [this](const QString &path) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            CMyStatic *video = Dialog().VideoArea();
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(video, &enter);
            // A drag that is not accepted on entering would never be followed by a drop from a
            // real desktop.
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(video, &dropped);
        };
        drop(record_);
        QVERIFY(Dialog().PlayHandle() != nullptr);

        const QString bad = work_.filePath("not-a-recording.h264");
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is no record file");
        // Closed before the drop, so the bytes are in the file when the dialog opens it.
        file.close();
        auto message = CatchMessage(&Dialog());
        drop(bad);
        QCOMPARE(*message, QString("The file could not be opened."));
        // The old file was stopped; nothing is open and the controls say so.
        QVERIFY(Dialog().PlayHandle() == nullptr);
        QCOMPARE(Time(), QString("00:00/00:00"));
        QCOMPARE(Control<QSlider>("positionSlider")->maximum(), 0);
        QCOMPARE(Control<QLabel>("statusLabel")->text(), record_);
    }

    void pauseContinueStepFastSlow() {
        OpenDirectly();
        const VLNET_HANDLE handle = Dialog().PlayHandle();
        QTRY_VERIFY_WITH_TIMEOUT(Shown(handle) > 5, 5000);
        Click("pauseButton"); // pause
        // Time for a picture already on its way to be shown, so that the count read next is the
        // final one.
        QTest::qWait(300);
        const uint64_t paused = Shown(handle);
        QTest::qWait(600);
        // At 25 pictures a second, 600 ms of playing would have added about 15.
        QCOMPARE(Shown(handle), paused);
        Click("stepButton"); // step: one more picture, still halted
        QTRY_COMPARE_WITH_TIMEOUT(Shown(handle), paused + 1, 3000);
        // Ten picture times at normal speed: a step that had set playback going again would show
        // here.
        QTest::qWait(400);
        QCOMPARE(Shown(handle), paused + 1);
        Click("playButton"); // continue
        // One above the step's own picture would prove little; more than five above the pause
        // means a running stream.
        QTRY_VERIFY_WITH_TIMEOUT(Shown(handle) > paused + 5, 3000);

        // Two steps slower (a quarter of normal speed): at most a second of the file in two.
        Click("slowerButton");
        Click("slowerButton");
        QTest::qWait(500);
        const int slow = Position();
        QTest::qWait(2000);
        // At a quarter of the speed two seconds cover half a second of the file, so the
        // whole-second label can move on by one at most.
        QVERIFY2(Position() - slow <= 1, qPrintable(Time()));
        // Four steps faster (four times normal speed): at least three seconds in 1.6.
        for (int i = 0; i < 4; ++i) {
            // From a quarter, four doublings lead through a half, normal and double speed to four
            // times. The 1.6 s below then cover 6.4 s of the file, and the check asks for less
            // than half of that.
            Click("fasterButton");
        }
        QTest::qWait(300);
        const int fast = Position();
        QTest::qWait(1600);
        QVERIFY2(Position() - fast >= 3, qPrintable(Time()));
    }

    // A drag halts playback and seeks; its end resumes only what was not paused before.
    void sliderDragResumesOnlyWhenNotPaused() {
        OpenDirectly();
        auto *slider = Control<QSlider>("positionSlider");
        const VLNET_HANDLE handle = Dialog().PlayHandle();
        // One whole drag: the handle moves, the label has to show the new place at once, and the
        // release ends the drag. For 5 the expected text is "05/00:10" with "00:" put in front, so
        // "00:05/00:10".
        const auto drag = [&](int to) {
            slider->setSliderPosition(to);
            slider->triggerAction(QAbstractSlider::SliderMove);
            QCOMPARE(Time(), QString("%1/00:10").arg(to, 2, 10, QChar('0')).prepend("00:"));
            QTest::mouseRelease(slider, Qt::LeftButton);
            // Lets work that the release has queued run before the caller looks at the result.
            QCoreApplication::processEvents();
        };
        drag(5);
        QTRY_VERIFY_WITH_TIMEOUT(Position() >= 6, 4000); // playing on from 5 s

        Click("pauseButton"); // pause, then drag
        drag(2);
        QTest::qWait(1000); // the one picture of the new place is shown
        const uint64_t shown = Shown(handle);
        const int position = Position();
        // Longer than a second, so that a file playing on would change the position as well as the
        // picture count.
        QTest::qWait(1200);
        QCOMPARE(Shown(handle), shown);
        QCOMPARE(Position(), position);
        // The picture is the first key point after the second dragged to.
        QVERIFY2(position >= 2 && position <= 3, qPrintable(Time()));
    }

    void soundToggleAndItsIcons() {
        // QIcon has no comparison, so icons are compared as images drawn at one fixed size.
        const auto icon = [this](QStyle::StandardPixmap which) {
            return Dialog().style()->standardIcon(which).pixmap(20).toImage();
        };
        auto *sound = Control<QPushButton>("soundButton");
        QCOMPARE(sound->icon().pixmap(20).toImage(), icon(QStyle::SP_MediaVolume));
        OpenDirectly(); // every open starts silent
        QCOMPARE(sound->icon().pixmap(20).toImage(), icon(QStyle::SP_MediaVolumeMuted));
        Click("soundButton");
        QCOMPARE(sound->icon().pixmap(20).toImage(), icon(QStyle::SP_MediaVolume));
        VLNET_CLIENT_STATS stats{};
        stats.size = sizeof stats;
        // The comma expression fetches fresh counters on each retry and then tests them; read once
        // before the loop, the value would never change.
        QTRY_VERIFY_WITH_TIMEOUT(
            (VLNET_GetClientStats(Dialog().PlayHandle(), &stats), stats.soundBytesPlayed > 0),
            5000);
        Click("soundButton");
        QCOMPARE(sound->icon().pixmap(20).toImage(), icon(QStyle::SP_MediaVolumeMuted));
    }

    // Snapshots go below the stored folder's Capture/<day>; the day folder is opened once.
    void snapshotsAndTheDayFolder() {
        QTemporaryDir base;
        // Stored with a slash at the end on purpose: the folder opened is compared as text further
        // down, so a doubled slash would be noticed.
        WriteCaptureSetting(base.path() + "/");
        UrlCatcher catcher;
        QStringList &opened = catcher.opened;
        // Registered before the first snapshot, so that the day folder lands in the catcher and no
        // file manager is started.
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        OpenDirectly();
        const QString day = base.path() + "/Capture/" + QDate::currentDate().toString("yyyy-MM-dd");
        Click("snapshotButton");
        // The picture file may appear some time after the click, hence the retry.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(day).entryList({"*.jpg"}).size() == 1, 5000);
        QVERIFY(QRegularExpression("^\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d+\\.jpg$")
                    .match(QDir(day).entryList({"*.jpg"}).first())
                    .hasMatch());
        // Each snapshot needs a name of its own: a second one written over the first would leave
        // the count at 1.
        QTest::qWait(50);
        Click("snapshotButton");
        QTRY_VERIFY_WITH_TIMEOUT(QDir(day).entryList({"*.jpg"}).size() == 2, 5000);
        // Two snapshots, one entry: the second must not open the folder again.
        QCOMPARE(opened, QStringList{day});

        // A base folder that cannot be made is said in the status line.
        QFile blocker(base.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // No folder can be made below a plain file, whatever rights the user has. The dialog stays
        // open, so this also shows that the setting is read anew for a snapshot.
        WriteCaptureSetting(base.path() + "/file");
        Click("snapshotButton");
        QVERIFY2(Control<QLabel>("statusLabel")->text().contains("cannot be created"),
                 qPrintable(Control<QLabel>("statusLabel")->text()));

        // No value: the Pictures folder is the base.
        WriteCaptureSetting(QVariant());
        Click("snapshotButton");
        // Lies in the temporary home that main sets up, so the user's own pictures are not touched
        // and the count can be exactly 1.
        const QString pictures =
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/Capture/" +
            QDate::currentDate().toString("yyyy-MM-dd");
        QTRY_VERIFY_WITH_TIMEOUT(QDir(pictures).entryList({"*.jpg"}).size() == 1, 5000);
        // Done before the catcher goes out of scope.
        QDesktopServices::unsetUrlHandler("file");
        QDir(pictures).removeRecursively();
    }

    void fullWindowPaneInAndOut() {
        OpenDirectly();
        CMyStatic *video = Dialog().VideoArea();
        // Remembered before the double click, since the video area gets another parent while the
        // pane is open.
        QWidget *home = video->parentWidget();
        const QRect place = video->geometry();
        QTRY_VERIFY_WITH_TIMEOUT(Lit(video) > 0.5, 5000);
        QTest::mouseDClick(video, Qt::LeftButton);
        CVideoPane *pane = Dialog().Pane();
        QVERIFY(QTest::qWaitForWindowExposed(pane));
        // The same widget is moved into the pane, not a second one made. The cast only gives both
        // sides of the comparison the same type.
        QCOMPARE(video->parentWidget(), static_cast<QWidget *>(pane));
        QTRY_VERIFY_WITH_TIMEOUT(video->width() > place.width(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(Lit(video) > 0.5, 5000); // the picture followed
        // The checks after this do not wait, so the video area has to be back in its old place by
        // the time close() returns.
        pane->close();
        QVERIFY(!pane->isVisible());
        QCOMPARE(video->parentWidget(), home);
        QCOMPARE(video->geometry(), place);
        // Being back in place is not enough: the library has to draw into the window again after
        // the second change of parent.
        QTRY_VERIFY_WITH_TIMEOUT(Lit(video) > 0.5, 5000);
    }

    // A plain QDialog closes on Escape and lets Enter press its default button. Here neither may
    // end the playback, while closing the window has to end it and release the file.
    void enterAndEscapeDoNotCloseTheWindowCloseDoes() {
        OpenDirectly();
        QTest::keyClick(&Dialog(), Qt::Key_Return);
        QTest::keyClick(&Dialog(), Qt::Key_Escape);
        QVERIFY(Dialog().isVisible());
        Dialog().close();
        QVERIFY(!Dialog().isVisible());
        QVERIFY(Dialog().PlayHandle() == nullptr);
    }

    void languages_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("search");
        // The word counts at any place among the arguments, but only in capitals: the next row
        // stays English.
        QTest::newRow("CHINESE after others") << QStringList{"Replay", "-x", "CHINESE"} << "搜索";
        QTest::newRow("lower case") << QStringList{"Replay", "chinese"} << "Search";
        QTest::newRow("none") << QStringList{"Replay"} << "Search";
    }
    void languages() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, search);
        CVL_ReplayApp app;
        QVERIFY(app.LoadResources(arguments));
        // Built after LoadResources, so that its controls are made with the loaded texts.
        CVL_ReplayDlg dialog([] { return std::vector<std::string>{"/"}; });
        QCOMPARE(dialog.findChild<QPushButton *>("searchButton")->text(), search);
        // Each row makes its own application object in the same process, so the Chinese texts have
        // to be gone before the next row expects English.
        app.FreeResourceLibrary();
    }
};

// The result list on its own.
class ListTest : public QObject {
    Q_OBJECT
    using Row = RecordTableModel::Row;
    // Reads the rows as the list shows them, after sorting, and not as they were put in.
    static QStringList Column(const RecordTableView &list, int column) {
        QStringList texts;
        for (int row = 0; row < list.RowCount(); ++row) {
            texts.append(list.Text(row, column));
        }
        return texts;
    }
    // The default rows give a different order for each column tried: by path 3, 1, 2, by channel
    // as text 3, 2, 1 and by creation time 2, 1, 3. An order can therefore not come from the wrong
    // column. An empty argument means these rows, so this helper cannot empty a list.
    static void Fill(RecordTableView &list, std::vector<Row> rows = {}) {
        if (rows.empty()) {
            rows = {{"1", "/d/b.h264", "2", "Normal", "20101010 10:00:00", "x"},
                    {"2", "/d/c.h264", "10", "Alarm", "20101010 09:00:00", "x"},
                    {"3", "/d/a.h264", "1", "Normal", "20101010 11:00:00", "x"}};
        }
        list.Records()->SetRows(std::move(rows));
    }
    // A real click on a heading, as the user makes it.
    static void ClickHeading(RecordTableView &list, int column) {
        QHeaderView *header = list.horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    }
    // Wide enough that the middle of each heading can be clicked, and shown because ClickHeading
    // sends real mouse events to the header.
    static void Show(RecordTableView &list) {
        list.resize(900, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
    }

private slots:
    void sortingRenumbersAndKeepsTheColours() {
        RecordTableView list;
        Fill(list);
        Show(list);
        QHeaderView *header = list.horizontalHeader();
        ClickHeading(list, 1);
        QCOMPARE(Column(list, 1), (QStringList{"/d/a.h264", "/d/b.h264", "/d/c.h264"}));
        // The path a.h264 was put in with number 3 and is now shown with 1: the number belongs to
        // the place, not to the record.
        QCOMPARE(Column(list, 0), (QStringList{"1", "2", "3"}));
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        ClickHeading(list, 1);
        QCOMPARE(Column(list, 1), (QStringList{"/d/c.h264", "/d/b.h264", "/d/a.h264"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        ClickHeading(list, 2); // text order: "10" between "1" and "2"
        QCOMPARE(Column(list, 2), (QStringList{"1", "10", "2"}));
        QCOMPARE(Column(list, 0), (QStringList{"1", "2", "3"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        ClickHeading(list, 0); // the running number is not sorted by, nor does its arrow move
        QCOMPARE(Column(list, 2), (QStringList{"1", "10", "2"}));
        QCOMPARE(header->sortIndicatorSection(), 2);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(list.Sorted()->sortColumn(), 2);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 6; ++column) {
                const QVariant shade = list.model()->index(row, column).data(Qt::BackgroundRole);
                // Shades go by the row shown, whatever the sort. A default QBrush reports black,
                // so black here stands for a row that gives no background of its own.
                QCOMPARE(shade.value<QBrush>().color(),
                         row % 2 == 0 ? RecordSortProxy::kOddRowColour : QColor(Qt::black));
            }
        }
    }

    // The user's language decides: letters with accents beside their base letter, capitals
    // beside small ones (not the code order, which puts every capital first and É last).
    void sortingFollowsTheLocale() {
        // The default locale is shared by the whole process, so it is kept here to be put back.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        RecordTableView list;
        std::vector<Row> rows;
        int number = 0;
        for (const char *name : {"Zebra", "émile", "apple", "Eagle", "banana", "Écho"}) {
            ++number;
            rows.push_back({QString::number(number), QString::fromUtf8(name), "1", "Normal",
                            "20101010 10:00:00", "x"});
        }
        Fill(list, std::move(rows));
        Show(list);
        ClickHeading(list, RecordTableModel::File);
        // Put back before the comparison, because a failing QCOMPARE leaves the function at once
        // and the later cases would run under the wrong locale. The rows are already sorted by
        // now.
        QLocale::setDefault(before);
        QCOMPARE(Column(list, RecordTableModel::File),
                 QString::fromUtf8("apple banana Eagle Écho émile Zebra").split(' '));
    }

    void headerStateRoundTrip() {
        RecordTableView first;
        Fill(first);
        Show(first);
        first.setColumnWidth(RecordTableModel::Created, 177);
        // moveSection takes places and not columns. The two are the same here only because nothing
        // has been moved yet.
        first.horizontalHeader()->moveSection(RecordTableModel::Modified, RecordTableModel::File);
        ClickHeading(first, RecordTableModel::Created);
        ClickHeading(first, RecordTableModel::Created);
        const QByteArray state = first.SaveHeaderState();

        RecordTableView second;
        Fill(second);
        // The list is filled but never shown: the restored sort has to apply to rows already
        // there, without a click or a paint.
        QVERIFY(second.RestoreHeaderState(state));
        QCOMPARE(second.columnWidth(RecordTableModel::Created), 177);
        QCOMPARE(second.horizontalHeader()->visualIndex(RecordTableModel::Modified), 1);
        QCOMPARE(Column(second, RecordTableModel::Created),
                 (QStringList{"20101010 11:00:00", "20101010 10:00:00", "20101010 09:00:00"}));
        QCOMPARE(Column(second, RecordTableModel::Number), (QStringList{"1", "2", "3"}));

        // Bytes that are no header state change nothing.
        RecordTableView third;
        Fill(third);
        const int width = third.columnWidth(RecordTableModel::Created);
        // Refusal has to leave width, sort and row order alone, for stray bytes as well as for the
        // empty array that a first start would give.
        QVERIFY(!third.RestoreHeaderState(QByteArray("not a header")));
        QVERIFY(!third.RestoreHeaderState({}));
        QCOMPARE(third.columnWidth(RecordTableModel::Created), width);
        QCOMPARE(third.Sorted()->sortColumn(), -1);
        QCOMPARE(Column(third, RecordTableModel::File),
                 (QStringList{"/d/b.h264", "/d/c.h264", "/d/a.h264"}));
    }

    void olderSavedWidthsOnlyWhenTheCountMatches() {
        RecordTableView list;
        // Builds the older form: 32-bit values in the machine's byte order, first the number of
        // columns and then one width for each.
        const auto saved = [](const QList<qint32> &values) {
            QByteArray bytes;
            for (qint32 value : values) {
                bytes.append(reinterpret_cast<const char *>(&value), 4); // little-endian here
            }
            return bytes;
        };
        // Complete in itself, but for five columns where the list has six. The first refusal is
        // for the wrong count, the next for a right count with only two of its six widths behind
        // it.
        QVERIFY(!list.RestoreColumnWidths(saved({5, 11, 12, 13, 14, 15})));
        QVERIFY(list.columnWidth(1) != 12);
        QVERIFY(!list.RestoreColumnWidths(saved({6, 70, 310})));
        QVERIFY(list.columnWidth(1) != 310);
        // A count and six widths, 28 bytes. The width of a column stands one place after its own
        // number, so column 1 gets 310 and column 5 gets 104.
        QVERIFY(list.RestoreColumnWidths(saved({6, 70, 310, 61, 52, 103, 104})));
        QCOMPARE(list.columnWidth(1), 310);
        QCOMPARE(list.columnWidth(5), 104);
    }
};

// The programs' start when their texts cannot be loaded. Runs before ReplayTest, which keeps the
// library started for all its cases.
class StartTest : public QObject {
    Q_OBJECT
private slots:
    void missingTextsFallBackToEnglish_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("englishPresent");
        QTest::addColumn<QString>("missing");
        QTest::newRow("Chinese missing")
            << QStringList{"Replay", "CHINESE"} << true << "replay_zh.qm";
        QTest::newRow("both missing")
            << QStringList{"Replay", "CHINESE"} << false << "replay_zh.qm";
        QTest::newRow("English missing") << QStringList{"Replay"} << false << "replay_en.qm";
    }
    void missingTextsFallBackToEnglish() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, englishPresent);
        QFETCH(QString, missing);
        QTemporaryDir texts;
        if (englishPresent) {
            // Copies the texts built into the program into the folder that the application is told
            // to load from. What is not copied is missing.
            QVERIFY(QFile::copy(":/i18n/replay_en.qm", texts.filePath("replay_en.qm")));
        }
        CVL_ReplayApp app(texts.path());
        // False says that the texts asked for were not loaded, even when the English ones could
        // take their place.
        QVERIFY(!app.LoadResources(arguments));
        // With both files gone the note still has to name the Chinese one, the language asked for.
        QVERIFY2(app.FallbackNote().contains(missing), qPrintable(app.FallbackNote()));
        CVL_ReplayDlg dialog([] { return std::vector<std::string>{"/"}; });
        QCOMPARE(dialog.findChild<QPushButton *>("searchButton")->text(), QString("Search"));
        app.FreeResourceLibrary();
    }

    // The whole start, run through InitInstance: first the message about the missing texts, then
    // the main dialog, which has to open all the same.
    void theProgramRunsWithoutItsTexts() {
        QTemporaryDir texts;
        QString message;
        QString search;
        testsupport::OnEveryModal([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                message = box->text();
                box->accept();
                return true;
            }
            if (auto *dialog = qobject_cast<CVL_ReplayDlg *>(modal)) {
                // Read before close(), since the dialog no longer exists once InitInstance has
                // returned.
                search = dialog->findChild<QPushButton *>("searchButton")->text();
                dialog->close();
                return false;
            }
            return true;
        });
        // Returns only when the handler above has closed both windows, so the two strings are
        // filled in by the next line.
        CVL_ReplayApp(texts.path()).InitInstance({"Replay", "CHINESE"});
        QVERIFY2(message.contains("replay_zh.qm"), qPrintable(message));
        QCOMPARE(search, QString("Search"));
    }
};

int main(int argc, char **argv) {
    // System settings, the home folder (Pictures) and the sound: all in temporary places.
    QTemporaryDir folder;
    QTemporaryDir home;
    // All of these are set before QApplication and the library start, so that nothing reads the
    // user's real settings first. ReplayTest gets the same folder to write the system settings
    // into.
    qputenv("XDG_CONFIG_DIRS", folder.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("VLNET_AUDIO_DEVICE", "none");
    QApplication application(argc, argv);
    ListTest list;
    StartTest start;
    ReplayTest replay(folder.path());
    // A single | and not ||, so that all three classes run even when one has failed, and the exit
    // code is non-zero if any of them did.
    return QTest::qExec(&list, argc, argv) | QTest::qExec(&start, argc, argv) |
           QTest::qExec(&replay, argc, argv);
}

#include "replay_test.moc"

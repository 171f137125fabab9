// replay-screenshot: Replay's dialog driven without a user, for the README's pictures and the
// start-up and search benchmarks (bench/replay.sh). Not installed.
//
//   replay-screenshot --disk DIR [--chinese] [--shot FILE.png] [--play-seconds N]
//                     [--from YYYY-MM-DD]
// Starts the dialog as Replay does (texts, VLNET_Startup), prints the wall-clock time at which
// its window is on the screen ("shown_epoch_ms"), searches DIR from --from (default: today) to
// today and prints how long the search and the list took ("search_ms", "rows"); with --shot,
// plays the first recording found for --play-seconds (default 3) and saves the window.
#include "record_list.h"
#include "replay_app.h"
#include "replay_dlg.h"
#include "video_area.h"
#include "vlnet.h"

#include <QApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QElapsedTimer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication application(argc, argv);
    // Replay's own settings (the list's saved header) in a folder of this run: the pictures and
    // figures do not depend on the user's, and the user's stay untouched.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    const QStringList arguments = QCoreApplication::arguments();
    const auto option = [&](const QString &name, const QString &otherwise = {}) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : otherwise;
    };
    const std::string disk = option("--disk").toStdString();
    CVL_ReplayApp app;
    if (!app.LoadResources({"Replay", arguments.contains("--chinese") ? "CHINESE" : ""})) {
        std::fprintf(stderr, "replay-screenshot: the texts did not load\n");
        return 1;
    }
    VLNET_Startup(0, 0, nullptr, 0);
    int status = 0;
    {
        CVL_ReplayDlg dialog([disk] { return std::vector<std::string>{disk}; });
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog)) {
            std::fprintf(stderr, "replay-screenshot: the window did not show\n");
            return 1;
        }
        std::printf("shown_epoch_ms %lld\n", QDateTime::currentMSecsSinceEpoch());

        const QDate from = QDate::fromString(option("--from"), "yyyy-MM-dd");
        if (from.isValid()) {
            dialog.findChild<QDateEdit *>("startDate")->setDate(from);
        }
        QElapsedTimer searching;
        searching.start();
        dialog.SearchRecordings();
        auto *list = dialog.findChild<RecordTableView *>("resultList");
        QCoreApplication::processEvents(); // the list drawn with its rows
        std::printf("search_ms %lld rows %d\n", searching.elapsed(), list->RowCount());

        const QString shot = option("--shot");
        if (!shot.isEmpty()) {
            if (list->RowCount() == 0 || !dialog.OpenAndPlay(list->Text(0, RecordTableModel::File),
                                                             dialog.VideoArea()->Window())) {
                std::fprintf(stderr, "replay-screenshot: nothing to play\n");
                return 1;
            }
            list->selectRow(0);
            QTest::qWait(option("--play-seconds", "3").toInt() * 1000);
            QThread::msleep(100);
            if (!QGuiApplication::primaryScreen()->grabWindow(dialog.winId()).save(shot)) {
                std::fprintf(stderr, "replay-screenshot: cannot write %s\n", qPrintable(shot));
                status = 1;
            }
            dialog.StopPlayback();
        }
    }
    app.FreeResourceLibrary();
    VLNET_Cleanup();
    return status;
}

// Replay: finds recordings on the record disks and plays them. `Replay CHINESE` for Chinese texts.
#include "replay_app.h"

#include <QApplication>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication application(argc, argv);
    CVL_ReplayApp replay;
    replay.InitInstance(QCoreApplication::arguments());
    return 0;
}

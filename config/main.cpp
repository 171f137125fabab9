// Config: the record disk and snapshot folder settings. `Config ENGLISH` for English texts.
#include "config_app.h"

#include <QApplication>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication application(argc, argv);
    CconfigApp config;
    config.InitInstance(QCoreApplication::arguments());
    return 0;
}

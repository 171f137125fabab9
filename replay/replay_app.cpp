#include "replay_app.h"

#include "replay_dlg.h"
#include "search/fixed_disks.h"
#include "vlnet.h"

#include <QCoreApplication>
#include <QMessageBox>

bool CVL_ReplayApp::LoadResources(const QStringList &arguments) {
    const bool chinese =
        arguments.mid(1).join(QLatin1Char(' ')).contains(QStringLiteral("CHINESE"));
    FreeResourceLibrary();
    loaded_ = resourceLibrary_.load(chinese ? QStringLiteral(":/i18n/replay_zh")
                                            : QStringLiteral(":/i18n/replay_en")) &&
              QCoreApplication::installTranslator(&resourceLibrary_);
    return loaded_;
}

void CVL_ReplayApp::InitInstance(const QStringList &arguments) {
    if (!LoadResources(arguments)) {
        QMessageBox::information(nullptr, QString(), QStringLiteral("Load library fail!"));
        return;
    }
    VLNET_Startup(0, 0, nullptr, 0);
    {
        CVL_ReplayDlg dialog(vlsearch::FixedDiskRoots);
        dialog.exec();
        FreeResourceLibrary();
    }
    VLNET_Cleanup();
}

void CVL_ReplayApp::FreeResourceLibrary() {
    if (loaded_) {
        QCoreApplication::removeTranslator(&resourceLibrary_);
        loaded_ = false;
    }
}

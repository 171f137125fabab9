/*
 * Chooses the texts and runs one dialog between the start and the end of the VLNET library. The
 * texts are loaded first because the dialog calls tr() while it builds its controls.
 * FreeResourceLibrary removes the translator only if one was installed.
 */
#include "replay_app.h"

#include "replay_dlg.h"
#include "search/fixed_disks.h"
#include "vlnet.h"

#include <QCoreApplication>
#include <QMessageBox>

bool CVL_ReplayApp::Install(const QString &name) {
    loaded_ = resourceLibrary_.load(name, textsFolder_) &&
              QCoreApplication::installTranslator(&resourceLibrary_);
    return loaded_;
}

bool CVL_ReplayApp::LoadResources(const QStringList &arguments) {
    // The program's own name is skipped, so a folder called CHINESE in its path does not choose
    // the language.
    const bool chinese =
        arguments.mid(1).join(QLatin1Char(' ')).contains(QStringLiteral("CHINESE"));
    FreeResourceLibrary();
    fallbackNote_.clear();
    const QString asked = chinese ? QStringLiteral("replay_zh") : QStringLiteral("replay_en");
    if (Install(asked)) {
        return true;
    }
    if (chinese) {
        Install(QStringLiteral("replay_en"));
    }
    fallbackNote_ = QStringLiteral("The texts %1 could not be loaded from %2; Replay shows its "
                                   "English texts.")
                        .arg(asked + QStringLiteral(".qm"), textsFolder_);
    return false;
}

void CVL_ReplayApp::InitInstance(const QStringList &arguments) {
    if (!LoadResources(arguments)) {
        QMessageBox::information(nullptr, QStringLiteral(" Replay"), fallbackNote_);
    }
    VLNET_Startup(0, 0, nullptr, 0);
    {
        // The block ends the dialog before VLNET_Cleanup, as its destructor may still close an
        // open file.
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

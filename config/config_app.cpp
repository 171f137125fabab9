#include "config_app.h"

#include "config_dlg.h"
#include "search/fixed_disks.h"

#include <QCoreApplication>
#include <QMessageBox>

bool CconfigApp::Install(const QString &name) {
    loaded_ = resourceLibrary_.load(name, textsFolder_) &&
              QCoreApplication::installTranslator(&resourceLibrary_);
    return loaded_;
}

bool CconfigApp::LoadResources(const QStringList &arguments) {
    const bool english =
        arguments.mid(1).join(QLatin1Char(' ')).contains(QStringLiteral("ENGLISH"));
    ExitInstance();
    fallbackNote_.clear();
    const QString asked = english ? QStringLiteral("config_en") : QStringLiteral("config_zh");
    if (Install(asked)) {
        return true;
    }
    if (!english) {
        Install(QStringLiteral("config_en"));
    }
    fallbackNote_ = QStringLiteral("The texts %1 could not be loaded from %2; Config shows its "
                                   "English texts.")
                        .arg(asked + QStringLiteral(".qm"), textsFolder_);
    return false;
}

void CconfigApp::InitInstance(const QStringList &arguments) {
    if (!LoadResources(arguments)) {
        QMessageBox::information(nullptr, QStringLiteral("Config"), fallbackNote_);
    }
    CconfigDlg dialog([] {
        QStringList roots;
        for (const std::string &root : vlsearch::FixedDiskRoots()) {
            roots.append(QString::fromStdString(root));
        }
        return roots;
    });
    dialog.exec();
    ExitInstance();
}

void CconfigApp::ExitInstance() {
    if (loaded_) {
        QCoreApplication::removeTranslator(&resourceLibrary_);
        loaded_ = false;
    }
}

#include "config_app.h"

#include "config_dlg.h"
#include "search/fixed_disks.h"

#include <QCoreApplication>
#include <QMessageBox>

bool CconfigApp::LoadResources(const QStringList &arguments) {
    const bool english =
        arguments.mid(1).join(QLatin1Char(' ')).contains(QStringLiteral("ENGLISH"));
    ExitInstance();
    loaded_ = resourceLibrary_.load(english ? QStringLiteral(":/i18n/config_en")
                                            : QStringLiteral(":/i18n/config_zh")) &&
              QCoreApplication::installTranslator(&resourceLibrary_);
    return loaded_;
}

void CconfigApp::InitInstance(const QStringList &arguments) {
    if (!LoadResources(arguments)) {
        QMessageBox::information(nullptr, QString(), QStringLiteral("loadlibrary fail"));
        return;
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

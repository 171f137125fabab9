#include "config_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace {
// What Config stores where a text is empty or nothing is stored: the root of the first disk.
QString DefaultRoot() {
    return QStringLiteral("/");
}
} // namespace

std::unique_ptr<QSettings> OpenConfigSettings() {
    return std::make_unique<QSettings>(QSettings::SystemScope, QStringLiteral("Velmarosket"),
                                       QStringLiteral("VLFireFoxPlugin"));
}

CconfigDlg::CconfigDlg(std::function<QStringList()> fixedDisks, QWidget *parent)
    : QDialog(parent), fixedDisks_(std::move(fixedDisks)), disk_(new QComboBox(this)),
      folder_(new QLineEdit(this)), browse_(new QPushButton(tr("Browse..."), this)) {
    setWindowTitle(tr("Record and snapshot settings"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));

    disk_->setObjectName(QStringLiteral("recordDiskBox"));
    disk_->setEditable(true);
    disk_->setInsertPolicy(QComboBox::NoInsert);
    disk_->lineEdit()->setMaxLength(kMaxText);
    folder_->setObjectName(QStringLiteral("snapshotFolderEdit"));
    folder_->setMaxLength(kMaxText);
    browse_->setObjectName(QStringLiteral("browseButton"));
    browse_->setAutoDefault(false); // Enter means OK wherever the focus is

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("okButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ok->setDefault(true);
    cancel->setAutoDefault(false);

    auto *diskLabel = new QLabel(tr("Record disk:"), this);
    auto *folderLabel = new QLabel(tr("Snapshot folder:"), this);
    diskLabel->setBuddy(disk_);
    folderLabel->setBuddy(folder_);
    auto *layout = new QGridLayout(this);
    layout->addWidget(diskLabel, 0, 0);
    layout->addWidget(disk_, 0, 1, 1, 2);
    layout->addWidget(folderLabel, 1, 0);
    layout->addWidget(folder_, 1, 1);
    layout->addWidget(browse_, 1, 2);
    layout->addWidget(buttons, 2, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(420);

    connect(buttons, &QDialogButtonBox::accepted, this, &CconfigDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CconfigDlg::reject);
    connect(browse_, &QPushButton::clicked, this, &CconfigDlg::BrowseCapturePath);

    LoadSettings();
}

void CconfigDlg::LoadSettings() {
    disk_->clear();
    disk_->addItems(fixedDisks_());
    disk_->setCurrentIndex(-1);
    folder_->clear();

    const auto settings = OpenConfigSettings();
    if (!QFileInfo(settings->fileName()).isReadable()) {
        // Nothing stored yet (or not ours to read): the defaults.
        disk_->setEditText(DefaultRoot());
        folder_->setText(DefaultRoot());
        return;
    }
    const QVariant disk = settings->value(QStringLiteral("RecordDisk"));
    if (disk.isValid()) {
        // Exact: "/" would be a prefix of every other mount point. A disk no longer mounted
        // selects nothing.
        disk_->setCurrentIndex(
            disk_->findText(disk.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive));
    } else {
        disk_->setCurrentIndex(disk_->count() - 1);
    }
    const QVariant folder = settings->value(QStringLiteral("CapturePath"));
    folder_->setText(folder.isValid() ? folder.toString().left(kMaxText) : disk_->currentText());
}

bool CconfigDlg::SaveSettings() {
    QString disk = disk_->currentText().left(kMaxText);
    QString folder = folder_->text().left(kMaxText);
    if (disk.isEmpty()) {
        disk = DefaultRoot();
    }
    if (folder.isEmpty()) {
        folder = DefaultRoot();
    }
    const auto settings = OpenConfigSettings();
    // Once the settings exist, the folder is stored with its separator, as their readers join
    // file names to it. A folder of the full length keeps its text whole instead.
    if (QFileInfo::exists(settings->fileName()) && !folder.endsWith(QLatin1Char('/')) &&
        folder.size() < kMaxText) {
        folder += QLatin1Char('/');
    }
    if (settings->isWritable()) {
        settings->setValue(QStringLiteral("CapturePath"), folder);
        settings->setValue(QStringLiteral("RecordDisk"), disk);
        settings->sync();
    }
    if (!settings->isWritable() || settings->status() != QSettings::NoError) {
        QMessageBox::warning(this, tr("Settings not saved"),
                             tr("The settings could not be written to %1.\n"
                                "Check that this folder is writable (for example, run Config "
                                "as root).")
                                 .arg(settings->fileName()));
        return false;
    }
    return true;
}

void CconfigDlg::BrowseCapturePath() {
    const QString start = QFileInfo(folder_->text()).isDir() ? folder_->text() : DefaultRoot();
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select path"),
                                                             start, QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty()) {
        folder_->setText(chosen.left(kMaxText));
    }
}

void CconfigDlg::accept() {
    if (SaveSettings()) {
        QDialog::accept();
    }
}

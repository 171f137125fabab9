// The settings dialog: the record disk and the snapshot folder that the browser host reads from
// the system settings "Velmarosket"/"VLFireFoxPlugin" (values "RecordDisk" and "CapturePath").
// Runs on the GUI thread.
#pragma once

#include <QDialog>
#include <QSettings>
#include <QStringList>

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;

// Where the settings live: the system scope, $XDG_CONFIG_DIRS/Velmarosket/VLFireFoxPlugin.conf
// on Linux (/etc/xdg when unset).
std::unique_ptr<QSettings> OpenConfigSettings();

class CconfigDlg : public QDialog {
    Q_OBJECT
public:
    // `fixedDisks` lists the record disks to offer (the machine's fixed disks, or a test's own).
    explicit CconfigDlg(std::function<QStringList()> fixedDisks, QWidget *parent = nullptr);

    // Fills the disk box and shows the stored values (or "/" where nothing is stored).
    void LoadSettings();
    // Stores both texts; false, after telling the user, when they could not be written.
    bool SaveSettings();
    // Lets the user pick the snapshot folder ("Select path").
    void BrowseCapturePath();

    // The texts are read into 128-byte blocks by the programs that use them.
    static constexpr int kMaxText = 127;

    // OK and Enter: close only once the settings are stored.
    void accept() override;

private:
    std::function<QStringList()> fixedDisks_;
    QComboBox *disk_;     // the record disk
    QLineEdit *folder_;   // the snapshot folder
    QPushButton *browse_; // picks the snapshot folder
};

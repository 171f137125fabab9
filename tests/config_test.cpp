// Config's dialog under Xvfb, with its system settings in a temporary folder
// (XDG_CONFIG_DIRS), as the browser host reads them afterwards.
#include "config_app.h"
#include "config_dlg.h"
#include "support/modal_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// The order counts: tests pick disks by index, so 1 is "/home" and 2 is "/data". "/" comes first
// and is a prefix of both others, which lets a row tell an exact match from a prefix match.
const QStringList kDisks{"/", "/home", "/data"};

using testsupport::OnEveryModal;
using testsupport::OnNextModal;

} // namespace

// Drives the real dialog through its widgets, then reads the settings file with a separate
// QSettings object, so a check passes on what reached the disk and not on what the dialog
// remembers. A slot ending in _data supplies the rows for the slot of the same name without that
// ending, which runs once per row and gets its values by QFETCH.
class ConfigTest : public QObject {
    Q_OBJECT
public:
    explicit ConfigTest(QString folder) : folder_(std::move(folder)) {}

private:
    QString folder_; // what XDG_CONFIG_DIRS names
    // System-scope QSettings builds its path as folder, organisation, application name plus
    // ".conf". The name is spelled out here so that the tests look for the file independently of
    // the program's own code; settingsLiveInTheSystemScopeFolder ties the two together.
    QString File() const { return folder_ + "/Velmarosket/VLFireFoxPlugin.conf"; }
    // The local QSettings writes its changes out when it is destroyed, so the file is complete on
    // return. Call this before constructing a dialog, which loads its values in the constructor.
    void Store(const QVariantMap &values) {
        QSettings settings(File(), QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it) {
            settings.setValue(it.key(), it.value());
        }
    }
    // A missing key gives an invalid QVariant, whose toString() is empty, so a comparison with a
    // non-empty text also proves that the key is there.
    QVariant Stored(const QString &name) const {
        return QSettings(File(), QSettings::IniFormat).value(name);
    }
    // The widgets are found by object name. A name changed in the dialog makes findChild return
    // null, and the callers use the pointer without a check.
    static QComboBox *Disk(QDialog &d) { return d.findChild<QComboBox *>("recordDiskBox"); }
    static QLineEdit *Folder(QDialog &d) { return d.findChild<QLineEdit *>("snapshotFolderEdit"); }
    static QPushButton *Button(QDialog &d, const char *name) {
        return d.findChild<QPushButton *>(name);
    }
    // Mouse and key events are sent once the window is really on screen. QVERIFY returns from the
    // function it stands in when it fails, which is why this helper has to be void.
    static void Show(QDialog &d) {
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
    }

private slots:
    // Qt Test calls this before each test function and each data row. It removes the whole folder,
    // so every row begins as a first run; saving has to create the folders again.
    void init() { QDir(folder_).removeRecursively(); }

    void settingsLiveInTheSystemScopeFolder() {
        // If the program opened another path, the checks that no file exists would pass for the
        // wrong reason.
        QCOMPARE(OpenConfigSettings()->fileName(), File());
    }

    // On a first save "/data/snap" is stored without a closing separator. The row "separator
    // appended" below types the same text over existing settings and expects "/data/snap/".
    void firstSaveStoresTheFolderAsTyped() {
        CconfigDlg dialog([] { return kDisks; });
        // Nothing stored yet: "/" in both boxes.
        QCOMPARE(Disk(dialog)->currentText(), QString("/"));
        QCOMPARE(Folder(dialog)->text(), QString("/"));
        Show(dialog);
        Disk(dialog)->setCurrentIndex(1);
        Folder(dialog)->setText("/data/snap");
        QTest::mouseClick(Button(dialog, "okButton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(QFile::exists(File()));
        QCOMPARE(Stored("CapturePath").toString(), QString("/data/snap"));
        QCOMPARE(Stored("RecordDisk").toString(), QString("/home"));
    }

    // The column "existing" decides whether a settings file is there before the dialog opens. It
    // matters because the separator is added to the folder when settings exist and not on a first
    // save.
    void saveToExistingSettings_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("storedDisk");
        QTest::addColumn<QString>("storedFolder");
        QTest::newRow("separator appended") << true << "/data"
                                            << "/data/snap"
                                            << "/data"
                                            << "/data/snap/";
        QTest::newRow("separator kept once") << true << "/data"
                                             << "/data/snap/"
                                             << "/data"
                                             << "/data/snap/";
        QTest::newRow("both cleared, existing") << true << ""
                                                << ""
                                                << "/"
                                                << "/";
        QTest::newRow("both cleared, first save") << false << ""
                                                  << ""
                                                  << "/"
                                                  << "/";
        // One slash and 126 letters make 127 characters, the longest text that is stored. Settings
        // exist in this row, yet no separator is expected, since it would be the 128th character.
        const QString full = "/" + QString(126, 'x');
        QTest::newRow("full-length folder kept whole") << true << "/" << full << "/" << full;
        // Both texts have 201 characters. The slash and the first 126 letters remain, and as this
        // is a first save, no separator comes into play.
        QTest::newRow("longer texts cut to 127")
            << false << "/" + QString(200, 'd') << "/" + QString(200, 'f')
            << "/" + QString(126, 'd') << "/" + QString(126, 'f');
    }
    void saveToExistingSettings() {
        QFETCH(bool, existing);
        QFETCH(QString, disk);
        QFETCH(QString, folder);
        QFETCH(QString, storedDisk);
        QFETCH(QString, storedFolder);
        if (existing) {
            // No row expects "/old/", so a save that left the folder untouched would fail the
            // comparison.
            Store({{"RecordDisk", "/"}, {"CapturePath", "/old/"}});
        }
        CconfigDlg dialog([] { return kDisks; });
        Show(dialog);
        // setEditText changes the text without choosing an entry, which allows values that are not
        // in the list, such as the empty and the 201-character ones.
        Disk(dialog)->setEditText(disk);
        Folder(dialog)->setText(folder);
        QTest::mouseClick(Button(dialog, "okButton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(Stored("RecordDisk").toString(), storedDisk);
        QCOMPARE(Stored("CapturePath").toString(), storedFolder);
    }

    // An index of -1 with an empty text means that no entry is selected: a stored disk that is not
    // in the list is not shown.
    void loadShowsWhatIsStored_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<int>("diskIndex");
        QTest::addColumn<QString>("diskText");
        QTest::addColumn<QString>("folderText");
        QTest::newRow("both stored")
            << QVariantMap{{"RecordDisk", "/home"}, {"CapturePath", "/home/snap/"}} << 1 << "/home"
            << "/home/snap/";
        // "/" is stored: it selects "/" itself, not the first mount point it prefixes.
        QTest::newRow("root matches exactly")
            << QVariantMap{{"RecordDisk", "/"}, {"CapturePath", "/s/"}} << 0 << "/"
            << "/s/";
        // "/ho" is the beginning of "/home", so a search by prefix would select index 1 here.
        QTest::newRow("a prefix is no match")
            << QVariantMap{{"RecordDisk", "/ho"}, {"CapturePath", "/s/"}} << -1 << ""
            << "/s/";
        QTest::newRow("disk no longer mounted")
            << QVariantMap{{"RecordDisk", "/mnt/usb"}, {"CapturePath", "/s/"}} << -1 << ""
            << "/s/";
        // The unrelated key makes the file exist without either value. Both boxes then show the
        // last disk of the list, index 2, whereas without any file they show "/", as
        // firstSaveStoresTheFolderAsTyped checks.
        QTest::newRow("values missing") << QVariantMap{{"Other", "1"}} << 2 << "/data"
                                        << "/data";
    }
    void loadShowsWhatIsStored() {
        QFETCH(QVariantMap, stored);
        QFETCH(int, diskIndex);
        QFETCH(QString, diskText);
        QFETCH(QString, folderText);
        Store(stored);
        CconfigDlg dialog([] { return kDisks; });
        // The count stays at three even when the stored disk is not in the list, so loading must
        // not add it as an entry.
        QCOMPARE(Disk(dialog)->count(), 3);
        QCOMPARE(Disk(dialog)->currentIndex(), diskIndex);
        QCOMPARE(Disk(dialog)->currentText(), diskText);
        QCOMPARE(Folder(dialog)->text(), folderText);
    }

    void cancelEscapeAndCloseStoreNothing_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("window closed") << 2;
    }
    void cancelEscapeAndCloseStoreNothing() {
        QFETCH(int, how);
        CconfigDlg dialog([] { return kDisks; });
        Show(dialog);
        // The edit gives the dialog something to lose: a wrong save would create the file that the
        // last check looks for.
        Folder(dialog)->setText("/data/other");
        if (how == 0) {
            QTest::mouseClick(Button(dialog, "cancelButton"), Qt::LeftButton);
        } else if (how == 1) {
            // The key goes to the line edit, which does not use Escape, so it travels up to the
            // dialog, and QDialog rejects on it.
            QTest::keyClick(Folder(dialog), Qt::Key_Escape);
        } else {
            dialog.close();
        }
        // Rejected is 0, which is also the result of a dialog that has not finished, so the
        // visibility check is what proves that it closed.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!QFile::exists(File()));
    }

    // Enter is OK wherever the focus is, the browse button included.
    void enterStoresAsOkDoes_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("folder box") << "snapshotFolderEdit";
        QTest::newRow("disk box") << "recordDiskBox";
        QTest::newRow("browse button") << "browseButton";
    }
    void enterStoresAsOkDoes() {
        QFETCH(QString, focus);
        CconfigDlg dialog([] { return kDisks; });
        Show(dialog);
        Folder(dialog)->setText("/data/enter");
        QWidget *target = dialog.findChild<QWidget *>(focus);
        // In an editable combo box the inner line edit takes the typing, so the key is sent there,
        // as it would be for a user.
        if (auto *combo = qobject_cast<QComboBox *>(target)) {
            target = combo->lineEdit();
        }
        // Qt clicks an auto-default push button on Return. The browse row therefore passes only if
        // the dialog lets Enter reach OK instead.
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(Stored("CapturePath").toString(), QString("/data/enter"));
    }

    // A settings folder that cannot be made (its parent is a file, which stops root too): the
    // user is told, the dialog stays open, and nothing is stored.
    void unwritableSettingsAreReportedAndTheDialogStays() {
        QTemporaryDir scratch;
        const QString blocker = scratch.filePath("not-a-folder");
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement.
        QFile(blocker).open(QIODevice::WriteOnly);
        // This path holds for the whole process and for QSettings objects created afterwards, so
        // it is set before the dialog is built.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, blocker);
        CconfigDlg dialog([] { return kDisks; });
        Show(dialog);
        Folder(dialog)->setText("/data/snap");
        QString message;
        // The handler is set up before the click because the message box runs inside the click,
        // which returns once the box is closed.
        OnNextModal(&dialog, [&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                message = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(Button(dialog, "okButton"), Qt::LeftButton);
        // Restored before the checks: a failing QVERIFY leaves the function at once, and later
        // tests would then inherit the blocked path.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder_);
        QVERIFY2(message.contains(blocker), qPrintable(message));
        QVERIFY(dialog.isVisible());
        // 0 means neither accepted nor finished here, because the line above has shown that the
        // dialog is still open.
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(QFileInfo(blocker).size(), 0);
        QVERIFY(!QFile::exists(File()));
    }

    void browseReplacesTheFolderWithThePickedOne() {
        QTemporaryDir picked;
        CconfigDlg dialog([] { return kDisks; });
        Show(dialog);
        QString title;
        OnNextModal(&dialog, [&](QWidget *modal) {
            auto *picker = qobject_cast<QFileDialog *>(modal);
            if (picker != nullptr) {
                title = picker->windowTitle();
                // Nothing is selected in the picker, so accepting it yields the folder it
                // currently shows.
                picker->setDirectory(picked.path());
                static_cast<QDialog *>(picker)->accept(); // QFileDialog::accept, by its base
            }
        });
        QTest::mouseClick(Button(dialog, "browseButton"), Qt::LeftButton);
        QCOMPARE(title, QString("Select path"));
        QCOMPARE(Folder(dialog)->text(), picked.path());

        // Cancelled: the text stays.
        OnNextModal(&dialog, [](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
        QTest::mouseClick(Button(dialog, "browseButton"), Qt::LeftButton);
        QCOMPARE(Folder(dialog)->text(), picked.path());
    }

    // The language word must match exactly. "english" counts as no match and gives Chinese, just
    // as a missing argument does.
    void textsInEnglishAndChinese_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("diskLabel");
        QTest::addColumn<QString>("ok");
        QTest::newRow("ENGLISH") << QStringList{"Config", "ENGLISH"} << "Record disk:"
                                 << "OK";
        QTest::newRow("no argument") << QStringList{"Config"} << "录像磁盘："
                                     << "确定";
        QTest::newRow("other case") << QStringList{"Config", "english"} << "录像磁盘："
                                    << "确定";
    }
    void textsInEnglishAndChinese() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, diskLabel);
        QFETCH(QString, ok);
        CconfigApp app;
        // The texts are loaded before the dialog is constructed, as its widgets take their wording
        // while they are being built.
        QVERIFY(app.LoadResources(arguments));
        CconfigDlg dialog([] { return kDisks; });
        // The label is found by position, so the disk label has to remain the first QLabel among
        // the dialog's children.
        QCOMPARE(dialog.findChildren<QLabel *>().first()->text(), diskLabel);
        QCOMPARE(Button(dialog, "okButton")->text(), ok);
        app.ExitInstance();
    }

    // Texts that cannot be loaded: English, said in a message, and the dialog still runs. The
    // English file is used when only the Chinese one is missing.
    void missingTextsFallBackToEnglish_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("englishPresent");
        QTest::addColumn<QString>("missing");
        // The note has to name the file that was asked for first: with both missing and no
        // argument that is config_zh.qm, although English was tried as well.
        QTest::newRow("Chinese missing") << QStringList{"Config"} << true << "config_zh.qm";
        QTest::newRow("both missing") << QStringList{"Config"} << false << "config_zh.qm";
        QTest::newRow("English missing")
            << QStringList{"Config", "ENGLISH"} << false << "config_en.qm";
    }
    void missingTextsFallBackToEnglish() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, englishPresent);
        QFETCH(QString, missing);
        QTemporaryDir texts;
        if (englishPresent) {
            // The folder starts empty, so copying this one file out of the program's resources
            // leaves the Chinese one missing.
            QVERIFY(QFile::copy(":/i18n/config_en.qm", texts.filePath("config_en.qm")));
        }
        CconfigApp app(texts.path());
        // A false result reports the fallback and does not stop the program: the dialog built
        // below still has its English texts.
        QVERIFY(!app.LoadResources(arguments));
        QVERIFY2(app.FallbackNote().contains(missing), qPrintable(app.FallbackNote()));
        CconfigDlg dialog([] { return kDisks; });
        QCOMPARE(dialog.findChildren<QLabel *>().first()->text(), QString("Record disk:"));
        QCOMPARE(Button(dialog, "okButton")->text(), QString("OK"));
        app.ExitInstance();
    }

    void theProgramRunsWithoutItsTexts() {
        QTemporaryDir texts;
        QString message;
        QString ok;
        // Two windows come up in turn, first the message and then the dialog. The handler returns
        // true after the message because the dialog is still to come, and false once it has closed
        // the dialog.
        OnEveryModal([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                message = box->text();
                box->accept();
                return true;
            }
            if (auto *dialog = qobject_cast<CconfigDlg *>(modal)) {
                // The text is copied before reject(), because the dialog belongs to InitInstance
                // and is out of reach after that call returns.
                ok = dialog->findChild<QPushButton *>("okButton")->text();
                dialog->reject();
                return false;
            }
            return true;
        });
        CconfigApp(texts.path()).InitInstance({"Config"});
        QVERIFY2(message.contains("config_zh.qm"), qPrintable(message));
        QCOMPARE(ok, QString("OK"));
        QVERIFY(!QFile::exists(File())); // closed without storing
    }
};

// Written by hand because the environment must be set before QApplication exists and the test
// object needs the folder's path.
int main(int argc, char **argv) {
    // The system settings go to a temporary folder, and so does what Qt keeps of the user
    // (QtProject.conf under the home folder); set before Qt first looks at them.
    QTemporaryDir folder;
    // Declared before the application, so both folders are deleted after it has been destroyed.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_DIRS", folder.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    // Set as well as HOME, since a value inherited from the caller's environment would take
    // precedence over the .config folder under HOME.
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    QApplication application(argc, argv);
    ConfigTest test(folder.path());
    // The result is the process's exit code: 0 when all tests pass, otherwise non-zero, which is
    // what a test runner looks at.
    return QTest::qExec(&test, argc, argv);
}

#include "config_test.moc"

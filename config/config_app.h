// The Config program: picks the language from the command line, then runs the dialog.
#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

class CconfigApp {
public:
    // `textsFolder` holds the compiled texts config_en.qm and config_zh.qm (the program's
    // resources unless a test says otherwise).
    explicit CconfigApp(QString textsFolder = QStringLiteral(":/i18n"))
        : textsFolder_(std::move(textsFolder)) {}

    // Installs the English texts when an argument holds "ENGLISH" (this exact case), the Chinese
    // ones otherwise. When the asked texts cannot be loaded, the English ones (or, without
    // them, the program's own English words) and false; FallbackNote() then says what happened.
    bool LoadResources(const QStringList &arguments);
    QString FallbackNote() const { return fallbackNote_; }
    // Loads the texts and runs the dialog once. Texts that cannot be loaded are said in a
    // message box first; the dialog then runs in English.
    void InitInstance(const QStringList &arguments);
    // Removes the texts again.
    void ExitInstance();

private:
    bool Install(const QString &name);

    QString textsFolder_;
    QString fallbackNote_;
    QTranslator resourceLibrary_;
    bool loaded_ = false;
};

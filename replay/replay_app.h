// The Replay program: picks the language from the command line, starts the library, runs the
// dialog, and ends the library after it.
#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

class CVL_ReplayApp {
public:
    // `textsFolder` holds the compiled texts replay_en.qm and replay_zh.qm (the program's
    // resources unless a test says otherwise).
    explicit CVL_ReplayApp(QString textsFolder = QStringLiteral(":/i18n"))
        : textsFolder_(std::move(textsFolder)) {}

    // Installs the Chinese texts when an argument holds "CHINESE" (this exact case), the
    // English ones otherwise. When the asked texts cannot be loaded, the program speaks English
    // (its own words are English, so even without any file) and this returns false;
    // FallbackNote() then says what happened.
    bool LoadResources(const QStringList &arguments);
    QString FallbackNote() const { return fallbackNote_; }
    // Loads the texts, starts the library, runs the dialog, then ends both. Texts that cannot be
    // loaded are said in a message box first; the program runs in English.
    void InitInstance(const QStringList &arguments);
    void FreeResourceLibrary();

private:
    bool Install(const QString &name);

    QString textsFolder_;
    QString fallbackNote_;
    QTranslator resourceLibrary_;
    bool loaded_ = false;
};

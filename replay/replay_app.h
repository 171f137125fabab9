// The Replay program: picks the language from the command line, starts the library, runs the
// dialog, and ends the library after it.
#pragma once

#include <QStringList>
#include <QTranslator>

class CVL_ReplayApp {
public:
    // Installs the Chinese texts when an argument holds "CHINESE" (this exact case), the
    // English ones otherwise. False when they cannot be loaded.
    bool LoadResources(const QStringList &arguments);
    // Loads the texts, starts the library, runs the dialog, then ends both. Without texts, says
    // "Load library fail!" and ends at once.
    void InitInstance(const QStringList &arguments);
    void FreeResourceLibrary();

private:
    QTranslator resourceLibrary_;
    bool loaded_ = false;
};

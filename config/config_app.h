// The Config program: picks the language from the command line, then runs the dialog.
#pragma once

#include <QStringList>
#include <QTranslator>

class CconfigApp {
public:
    // Installs the English texts when an argument holds "ENGLISH" (this exact case), the Chinese
    // ones otherwise. False when they cannot be loaded.
    bool LoadResources(const QStringList &arguments);
    // Loads the texts and runs the dialog once; without texts, says "loadlibrary fail" and
    // ends without a dialog.
    void InitInstance(const QStringList &arguments);
    // Removes the texts again.
    void ExitInstance();

private:
    QTranslator resourceLibrary_;
    bool loaded_ = false;
};

#pragma once
// What the program was started with (after the window system took its own
// options), and where it finds its folder and its own files.
#include <QString>
#include <QStringList>

namespace wm {

struct CommandLine {
    bool version = false;
    bool help = false;
    QString folder;   // --folder DIR
    QString link;     // a mailto: link
    QString restore;  // --restore ARCHIVE: a backup to put back before start-up
    QString error;    // what was wrong with the arguments
};

CommandLine parseCommandLine(const QStringList &args);

// The text --help prints.
QString usageText();

// The program folder, which holds the store: the one given, else the
// executable's own folder when a store is there (the folder install of
// scripts/run.sh), else homeVariable (WM_HOME), else ~/WendriskMail.
QString chooseProgramFolder(const QString &given, const QString &executableFolder, const QString &homeVariable,
                            const QString &homeDir);

// A file the program ships with (the converter library, the guide): beside
// the executable, else where a system install puts it (relative to the
// executable's folder). The first candidate when none exists.
QString findProgramFile(const QString &executableFolder, const QString &name, const QStringList &installedAt);

}  // namespace wm

#include "app/CommandLine.h"

#include <QDir>
#include <QFileInfo>

namespace wm {

CommandLine parseCommandLine(const QStringList &args)
{
    CommandLine c;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == "--version") {
            c.version = true;
        } else if (a == "--help" || a == "-h") {
            c.help = true;
        } else if (a == "--folder") {
            if (i + 1 < args.size()) c.folder = args[++i];
            else c.error = "--folder needs a folder";
        } else if (a.startsWith("--folder=")) {
            c.folder = a.mid(9);
        } else if (a == "--restore") {
            if (i + 1 < args.size()) c.restore = args[++i];
            else c.error = "--restore needs a backup archive";
        } else if (a.startsWith("--restore=")) {
            c.restore = a.mid(10);
        } else if (a.startsWith("mailto:", Qt::CaseInsensitive) && c.link.isEmpty()) {
            c.link = a;
        } else {
            c.error = "Unknown argument: " + a;
        }
    }
    return c;
}

QString usageText()
{
    return "Usage: wendriskmail [--folder FOLDER] [--restore ARCHIVE] [mailto:LINK]\n"
           "       wendriskmail --version\n\n"
           "FOLDER holds the mail store (MAIL/) and the calendar (Data/). Without\n"
           "--folder: the program's own folder when a store is there, else $WM_HOME,\n"
           "else ~/WendriskMail; a new store is laid down there on first use.\n"
           "A mailto: link opens a new message to its recipient; a program already\n"
           "running takes the link over.\n"
           "--restore puts back a backup made with Tools > BackUp (mail, to-do list\n"
           "and calendar) after asking, then starts as usual.\n";
}

QString chooseProgramFolder(const QString &given, const QString &executableFolder, const QString &homeVariable,
                            const QString &homeDir)
{
    if (!given.isEmpty()) return QDir(given).absolutePath();
    if (QFileInfo(QDir(executableFolder).filePath("MAIL")).isDir()) return QDir(executableFolder).absolutePath();
    if (!homeVariable.isEmpty()) return QDir(homeVariable).absolutePath();
    return QDir(homeDir).absoluteFilePath("WendriskMail");
}

QString findProgramFile(const QString &executableFolder, const QString &name, const QStringList &installedAt)
{
    const QDir exe(executableFolder);
    QStringList candidates{exe.filePath(name)};
    for (const QString &rel : installedAt) candidates << QDir::cleanPath(exe.filePath(rel + "/" + name));
    for (const QString &c : candidates)
        if (QFileInfo::exists(c)) return c;
    return candidates.first();
}

}  // namespace wm

// WendriskMail: a desktop e-mail client.
#include "app/CommandLine.h"
#include "app/Program.h"
#include "store/Installer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The general error handler: an error that ends an action is shown in a
// message box and the program carries on.
class WmApplication : public QApplication {
public:
    using QApplication::QApplication;
    wm::UserDialogs *dialogs = nullptr;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            if (dialogs) dialogs->message(QString::fromLocal8Bit(e.what()), wm::UserDialogs::Icon::Error);
        }
        return false;
    }
};

// Where a system install puts the program's own files, from its bin folder.
const QStringList kInstalledLibrary{"../lib/wendriskmail"};
const QStringList kInstalledShare{"../share/wendriskmail"};

}  // namespace

int main(int argc, char **argv)
{
    // Answered before the window system starts: they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("WendriskMail %s\n", WM_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(wm::usageText().toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    WmApplication app(argc, argv);
    QApplication::setApplicationName("WendriskMail");
    QApplication::setApplicationVersion(WM_VERSION);
    QGuiApplication::setDesktopFileName("wendriskmail");
    const wm::CommandLine line = wm::parseCommandLine(QCoreApplication::arguments());
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "%s\n\n%s", line.error.toLocal8Bit().constData(),
                     wm::usageText().toLocal8Bit().constData());
        return 2;
    }
    const QString exeFolder = QCoreApplication::applicationDirPath();
    wm::QtUserDialogs dialogs;
    app.dialogs = &dialogs;
    wm::ProgramOptions options;
    options.programFolder =
        wm::chooseProgramFolder(line.folder, exeFolder, qEnvironmentVariable("WM_HOME"), QDir::homePath());
    options.converterLibrary = wm::findProgramFile(exeFolder, wm::kConverterLibrary, kInstalledLibrary);
    options.helpFile = wm::findProgramFile(exeFolder, "WendriskMail Help.html", kInstalledShare);
    options.mailto = line.link;
    options.restoreArchive = line.restore;
    // A folder without a store gets a new one on its first start, as the
    // folder install does with wm-install-store; an existing one is never
    // touched.
    if (!QFileInfo::exists(QDir(options.programFolder).filePath("MAIL"))) {
        try {
            QDir().mkpath(options.programFolder);
            wm::installStore(options.programFolder.toLocal8Bit().toStdString());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    wm::Program program(options, dialogs);
    if (program.start() != wm::Program::Start::Run) return 0;
    dialogs.setParent(program.F1.get());
    program.showMain();
    if (!line.link.isEmpty()) QTimer::singleShot(0, [&program, &line] { program.openMailto(line.link); });
    return app.exec();
}

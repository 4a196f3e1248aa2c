// Start-up benchmark: time from the program's first line to the main window
// shown (offscreen), and peak memory.
//
//   bench_startup FOLDER    FOLDER/MAIL is used as it is; an empty store is
//                           laid down when there is none. (bench_store ROWS
//                           FOLDER fills one with messages.)
#include "app/Program.h"
#include "bench/common/SilentDialogs.h"
#include "calendar/Calendar.h"
#include "ui/main/EmailsPage.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    auto t0 = std::chrono::steady_clock::now();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    if (!std::filesystem::exists(folder + "/MAIL")) wm::cal::installProgramStores(folder);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto tInstall = std::chrono::steady_clock::now();
    QApplication app(argc, argv);
    QApplication::setApplicationName("WendriskMail");
    wm::bench::SilentDialogs dialogs;
    wm::ProgramOptions options;
    options.programFolder = QString::fromLocal8Bit(folder.c_str());
    options.converterLibrary = QCoreApplication::applicationDirPath() + "/librhconv.so";  // built beside the bench
    options.instanceName = "WendriskMailBench";
    wm::Program program(options, dialogs);
    if (program.start() != wm::Program::Start::Run) return 1;
    program.showMain();
    if (!QTest::qWaitForWindowExposed(program.F1.get())) return 1;
    auto t1 = std::chrono::steady_clock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("start-up to main window shown: %.1f ms (target < 1000); In Box rows listed: %d; peak memory %.1f MB "
                "(target < 150)\n",
                ms(tInstall, t1), program.F1->emailsPage().model()->rowCount(), ru.ru_maxrss / 1024.0);
    (void)t0;
    return 0;
}

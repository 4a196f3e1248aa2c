// Calendar benchmark: a diary of 20,000 events over ten years, a tenth of
// them repeating, in the running program (offscreen). Times selecting the
// Calendar box, moving the month view on by a month and changing the day
// view's division, each until the window has painted, and the same actions
// on an empty diary in the same run: the ratio is what the events cost.
//
//   bench_calendar [EVENTS] [RUNS]
#include "app/Program.h"
#include "bench/common/SilentDialogs.h"
#include "calendar/Calendar.h"
#include "ui/calendar/DayView.h"
#include "ui/calendar/MonthView.h"
#include "ui/main/CalendarPage.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace wm::cal;

using wm::bench::SilentDialogs;

// Ten years from 2022 around the clock's today; one event in ten repeats
// (weekly for some months, monthly for two years, yearly for ever, daily for
// a fortnight), the rest are single, some all day, a few spanning days.
void fill(const std::string &folder, int count)
{
    CalendarStore store;
    store.setLocation(folder + "/Data");
    store.connect();
    std::mt19937 rng(42);
    const Day first = dayOf(2022, 1, 1), days = dayOf(2032, 1, 1) - first;
    std::vector<CalEvent> events;
    events.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        CalEvent e;
        e.description = "Event " + std::to_string(i) + (i % 3 ? " with the team" : " at the dentist");
        e.category = int(rng() % 10);
        const Day d = first + Day(rng() % uint32_t(days));
        const int slot = 7 * 12 + int(rng() % (12 * 12));  // 07:00 to 19:00 in 5-minute steps
        e.timing.start = minutesOf(d) + slot * 5;
        e.timing.end = e.timing.start + 15 * (1 + int(rng() % 8));
        if (i % 10 == 0) {
            switch ((i / 10) % 4) {
            case 0:
                e.timing.repeat = Repeat::Weekly;
                e.timing.until = d + 7 * (4 + int(rng() % 26));
                break;
            case 1:
                e.timing.repeat = Repeat::MonthlyByDate;
                e.timing.until = d + 730;
                break;
            case 2:
                e.timing.repeat = Repeat::Yearly;
                break;
            default:
                e.timing.repeat = Repeat::Daily;
                e.timing.until = d + 14;
                break;
            }
        } else if (i % 25 == 1) {
            e.allDay = true;
            e.timing.start = minutesOf(d);
            e.timing.end = minutesOf(d + 1 + int(rng() % 3));
        }
        e.alarmSet = i % 7 == 0;
        events.push_back(std::move(e));
    }
    store.addAll(events);
}

struct Times {
    double select = 0, month = 0, division = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Times measure(const std::string &folder, int runs)
{
    SilentDialogs dialogs;
    wm::ProgramOptions options;
    options.programFolder = QString::fromLocal8Bit(folder.c_str());
    options.converterLibrary = QCoreApplication::applicationDirPath() + "/librhconv.so";  // built beside the bench
    options.instanceName = QString("WendriskMailCalBench-%1").arg(getpid());
    wm::Program program(options, dialogs);
    if (program.start() != wm::Program::Start::Run) std::exit(1);
    wm::TF1 &f1 = *program.F1;
    f1.resize(1280, 800);
    f1.show();
    if (!QTest::qWaitForWindowExposed(&f1)) std::exit(1);
    wm::CalendarPage &page = f1.calendarPage();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    // Painted: the whole window drawn into its backing store, now.
    auto paint = [&] {
        QApplication::sendPostedEvents();
        f1.repaint();
    };
    std::vector<double> select, month, division;
    for (int r = 0; r < runs; ++r) {
        f1.OvcButtonHeader1Click(wm::TF1::BoxIn);
        paint();
        // Each run lands on another month, so nothing is loaded already.
        page.monthView()->setDate(QDate(2024, 1, 15).addMonths(r * 3));
        auto t0 = std::chrono::steady_clock::now();
        f1.OvcButtonHeader1Click(wm::TF1::BoxCalendar);
        paint();
        auto t1 = std::chrono::steady_clock::now();
        page.monthView()->setDate(page.monthView()->date().addMonths(1));
        paint();
        auto t2 = std::chrono::steady_clock::now();
        QComboBox *combo = page.minutesList();
        combo->setCurrentIndex(r % 2 ? 4 : 1);  // 30 and 10 minutes in turn
        page.ComboMINSChange();
        paint();
        auto t3 = std::chrono::steady_clock::now();
        select.push_back(ms(t0, t1));
        month.push_back(ms(t1, t2));
        division.push_back(ms(t2, t3));
    }
    return {median(select), median(month), median(division)};
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("WendriskMail");
    std::string base = (std::filesystem::temp_directory_path() / "wmcalbench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;
    const std::string empty = base + "/empty", full = base + "/full";
    wm::cal::installProgramStores(empty);
    wm::cal::installProgramStores(full);
    auto t0 = std::chrono::steady_clock::now();
    fill(full, count);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("diary of %d events over ten years (a tenth repeating) stored in %.0f ms; medians of %d runs\n", count,
                std::chrono::duration<double, std::milli>(t1 - t0).count(), runs);
    const Times e = measure(empty, runs);
    const Times f = measure(full, runs);
    std::printf("%-34s %10s %12s %7s\n", "until painted (1280x800)", "empty ms", "diary ms", "ratio");
    auto row = [](const char *what, double a, double b) {
        std::printf("%-34s %10.2f %12.2f %7.2f   %s\n", what, a, b, b / a,
                    b < 50 ? "(target < 50 ms: met)" : "(target < 50 ms: MISSED)");
    };
    row("select the Calendar box", e.select, f.select);
    row("move the month view by a month", e.month, f.month);
    row("change the day view's division", e.division, f.division);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}

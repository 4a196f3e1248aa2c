// Store benchmark: a store of N EMemails rows (text ~5 KB, HTML ~10 KB each,
// spread over the three boxes). Measures opening the store and showing the
// first screen of the Cabinet order, reading the ordered row ids, switching
// index and range, stepping with next, and peak memory.
//
//   bench_store [rows] [folder]   (default 100000 rows in a temporary folder;
//                                  an existing folder is reused as it is)
#include "bench/common/StoreFill.h"
#include "store/Installer.h"
#include "store/TDD.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/resource.h>

using namespace wm;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

long peakKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv)
{
    int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string folder;
    bool temp = argc <= 2;
    if (temp) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wmbench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
    } else {
        folder = argv[2];
    }
    if (!std::filesystem::exists(folder + "/MAIL")) wm::bench::fillStore(folder, rows);

    const std::vector<std::string> listFields{"DATE", "WAY", "ANS", "ADDRESS", "SUBJECT", "SIZE", "ATT"};
    long rssBase = peakKb();
    auto t0 = Clock::now();
    TDD dd(folder);
    dd.openStore();
    auto t1 = Clock::now();
    Cursor &em = *dd.EMemails;
    em.setIndex("date");  // the Cabinet order
    std::vector<int64_t> ids = em.orderedRowIds();
    for (size_t i = 0; i < 40 && i < ids.size(); ++i) em.readRow(ids[i], listFields);
    auto t2 = Clock::now();
    std::printf("open store: %.1f ms; first Cabinet screen (ids + 40 rows): %.1f ms; total %.1f ms (target < 200)\n",
                ms(t0, t1), ms(t1, t2), ms(t0, t2));

    const int reps = 5;
    double best = 1e9;
    for (int r = 0; r < reps; ++r) {
        auto a = Clock::now();
        ids = em.orderedRowIds();
        best = std::min(best, ms(a, Clock::now()));
    }
    std::printf("ordered ids of %zu rows: %.1f ms best of %d (target < 100)\n", ids.size(), best, reps);

    auto a = Clock::now();
    for (int r = 0; r < 100; ++r) {
        em.setIndex("box");
        em.setRange({r % 2 ? 1 : 2});
        em.setIndex("date");
    }
    std::printf("switch index + range: %.3f ms per switch\n", ms(a, Clock::now()) / 200);

    em.first();
    int steps = 0;
    a = Clock::now();
    for (; steps < 10000 && !em.eof(); ++steps) em.next();
    double stepUs = ms(a, Clock::now()) * 1000 / std::max(steps, 1);
    std::printf("next: %.2f us per step over %d steps (target < 50)\n", stepUs, steps);

    a = Clock::now();
    em.first();
    for (steps = 0; steps < 10000 && !em.eof(); ++steps) {
        em.next();
        (void)em.asString("SUBJECT");
    }
    std::printf("next + read a field: %.2f us per step\n", ms(a, Clock::now()) * 1000 / std::max(steps, 1));

    std::printf("peak memory: %.1f MB (%.1f MB over the start; the id list alone is %.1f MB)\n", peakKb() / 1024.0,
                (peakKb() - rssBase) / 1024.0, ids.capacity() * 8 / 1048576.0);
    if (temp) std::filesystem::remove_all(folder);
    return 0;
}

// The opening's damage check on a store of 100,000 messages: the time of
// PRAGMA quick_check on each table file against the file's size, which files
// the opening checks whole (Database::kQuickCheckBytes) and what that costs,
// beside the opening itself. Each figure is the median of rounds that walk
// the files in turn, with its spread (lowest-highest).
//
//   bench_store_check [rows] [folder]   (default 100000 rows in a temporary
//                                        folder; an existing folder is reused)
#include "bench/common/StoreFill.h"
#include "store/Database.h"
#include "store/TDD.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>

using namespace wm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// The rest of a store of that many messages: remembered ids, an address
// book, attachments, some mail waiting in Pre-Sort and the Out Box, to-dos.
void fillRest(const std::string &folder, int rows)
{
    TDD dd(folder);
    dd.openStore();
    std::mt19937 rng(2);
    Database::Transaction tx(dd.mailDb());
    dd.EMmessageid->open();
    for (int i = 0; i < rows; ++i) {
        dd.EMmessageid->insert();
        dd.EMmessageid->setField("MESSAGEID", "uid" + std::to_string(i) + "-" + std::to_string(rng()));
        dd.EMmessageid->post();
    }
    dd.EMmessageid->close();
    for (int i = 0; i < 5000; ++i) {
        dd.EMbook->insert();
        dd.EMbook->setField("NAME", "Correspondent " + std::to_string(i));
        dd.EMbook->setField("EMAIL", "c" + std::to_string(i) + "@example.org");
        dd.EMbook->post();
    }
    const std::string attachment(50000, 'a');
    for (int i = 0; i < rows / 20; ++i) {
        dd.EMfiles->insert();
        dd.EMfiles->setField("EMREC", double(i + 1));
        dd.EMfiles->setField("ENTITY", "file" + std::to_string(i) + ".pdf");
        dd.EMfiles->writeBlob("FILE", attachment);
        dd.EMfiles->post();
    }
    const std::string eml = "From: a@example.org\r\nSubject: s\r\n\r\n" + std::string(20000, 'x') + "\r\n";
    for (int i = 0; i < 200; ++i) {
        dd.EMpresort->insert();
        dd.EMpresort->setField("ADDRESS", "a@example.org");
        dd.EMpresort->writeBlob("EML", eml);
        dd.EMpresort->post();
        if (i % 10) continue;
        dd.EMout->insert();
        dd.EMout->setField("ADDRESS", "b@example.org");
        dd.EMout->writeBlob("EML", eml);
        dd.EMout->post();
    }
    tx.commit();
    Database::Transaction side(dd.sideDb());
    for (int i = 0; i < 500; ++i) {
        dd.TODO1->insert();
        dd.TODO1->setField("TASK", "task " + std::to_string(i));
        dd.TODO1->post();
    }
    side.commit();
}

double quickCheckMs(const std::string &file)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto t0 = Clock::now();
    sqlite3_exec(db, "PRAGMA quick_check(1)", nullptr, nullptr, nullptr);
    const double t = ms(t0, Clock::now());
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string program;
    const bool temp = argc <= 2;
    if (temp) {
        program = (std::filesystem::temp_directory_path() / ("wm_bench_check_" + std::to_string(getpid()))).string();
    } else {
        program = argv[2];
    }
    if (!std::filesystem::exists(program + "/MAIL")) {
        bench::fillStore(program, rows);
        fillRest(program, rows);
    }
    const std::string mail = program + "/MAIL/";
    std::map<std::string, std::vector<double>> times;
    std::vector<double> opens;
    for (int r = 0; r < kRounds; ++r) {
        for (const auto &e : std::filesystem::directory_iterator(mail))
            if (e.path().extension() == ".FF2") times[e.path().filename().string()].push_back(quickCheckMs(e.path()));
        const auto t0 = Clock::now();
        TDD dd(program);
        dd.openStore();
        opens.push_back(ms(t0, Clock::now()));
    }
    std::printf("%d messages; quick_check per table file, median (low-high) of %d rounds:\n", rows, kRounds);
    double checked = 0;
    for (const auto &[file, v] : times) {
        const auto size = std::filesystem::file_size(mail + file);
        const bool whole = int64_t(size) <= Database::kQuickCheckBytes;
        const Spread s = spread(v);
        if (whole) checked += s.median;
        std::printf("  %-16s %9.1f MB  %9.1f ms (%.1f-%.1f)  %s\n", file.c_str(), double(size) / 1e6, s.median, s.low,
                    s.high, whole ? "checked at opening" : "header only");
    }
    const Spread o = spread(opens);
    std::printf("opening's quick checks: %.1f ms (sum of medians, target < 100); whole opening %.1f ms (%.1f-%.1f)\n",
                checked, o.median, o.low, o.high);
    if (temp) std::filesystem::remove_all(program);
}

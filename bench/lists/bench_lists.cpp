// Live list benchmark: rows arrive in the Pre-Sort box one transaction each
// while its list is shown, the window painting after every row. Run on an
// empty table and on one already holding many rows, for the list that follows
// each post by its row and, side by side, for the same list reading every id
// again after each change (as lists did before). A flat per-row time across
// table sizes shows no work grows with the table.
//
//   bench_lists [rows] [prefill]    (default 2000 rows; 100000 rows prefilled)
#include "store/Installer.h"
#include "store/TDD.h"
#include "ui/DbGrid.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace wm;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<GridColumn> kColumns{{"ADDRESS", 321}, {"SUBJECT", 540}, {"DATE", 60}, {"SIZE", 61}};

// The peer: every change of the cursor but a move reads every id again and
// resets the list.
class ResetPerChangeModel : public CursorModel {
public:
    using CursorModel::CursorModel;

protected:
    void follow(const Cursor::Change &c) override
    {
        if (c.kind == Cursor::Change::Moved) CursorModel::follow(c);
        else reload();
    }
};

enum class Mode { NoList, ByRow, ResetPerChange };

const char *modeName(Mode m)
{
    switch (m) {
    case Mode::NoList:
        return "no list (store alone):";
    case Mode::ByRow:
        return "list follows by row:";
    default:
        return "list reset per change (old):";
    }
}

// Seconds in all, and of them: posting the row (the insert, and the list
// following it), committing (the disk's syncs) and the event loop (painting).
struct Timing {
    double seconds = 0, post = 0, commit = 0, paint = 0;
    double perRowMs(double s, int rows) const { return s * 1000 / rows; }
    double withoutCommit() const { return seconds - commit; }
};

// Appends rows to EMpresort, one transaction each, with the list shown and
// painted after each; the rows are taken out again afterwards.
Timing appendRows(TDD &dd, Mode mode, int rows)
{
    Cursor &presort = *dd.EMpresort;
    std::unique_ptr<CursorModel> model;
    if (mode == Mode::ByRow) model = std::make_unique<CursorModel>(kColumns);
    if (mode == Mode::ResetPerChange) model = std::make_unique<ResetPerChangeModel>(kColumns);
    std::unique_ptr<DbGrid> grid;
    if (model) {
        model->setCursor(&presort);
        grid = std::make_unique<DbGrid>(model.get(), kColumns);
        grid->resize(1100, 700);
        grid->show();
        if (!QTest::qWaitForWindowExposed(grid.get())) std::fprintf(stderr, "the list was never shown\n");
        QApplication::processEvents();
    }
    int64_t before = 0;
    {
        Statement st = dd.mailDb().prepare("SELECT coalesce(max(REC), 0) FROM EMpresort");
        st.step();
        before = st.columnInt(0);
    }
    auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    Timing t;
    auto t0 = Clock::now();
    for (int i = 0; i < rows; ++i) {
        Database::Transaction tx(dd.mailDb());
        presort.insert();
        char date[32];
        std::snprintf(date, sizeof date, "2026-06-%02d %02d:%02d:%02d.000", 1 + i / 3600 % 28, i / 60 % 60, i % 60,
                      i % 60);
        presort.setField("ADDRESS", "Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>");
        presort.setField("SUBJECT", "Arriving message " + std::to_string(i));
        presort.setField("DATE", date);
        presort.setField("SIZE", "4096");
        presort.setField("EML", std::string(1000, 'm'));
        auto tp = Clock::now();
        presort.post();
        t.post += since(tp);
        tp = Clock::now();
        tx.commit();
        t.commit += since(tp);
        tp = Clock::now();
        QApplication::processEvents();  // the list paints the new row
        t.paint += since(tp);
    }
    t.seconds = since(t0);
    if (model && model->rowCount() != int(presort.recordCount())) std::fprintf(stderr, "the list lost rows\n");
    grid.reset();
    model.reset();
    dd.mailDb().exec("DELETE FROM EMpresort WHERE REC > " + std::to_string(before));
    presort.refresh();
    return t;
}

void prefill(TDD &dd, int rows)
{
    // Older messages, so the arriving ones come in at the top of the list.
    dd.mailDb().exec("INSERT INTO EMpresort (ADDRESS, SUBJECT, DATE, SIZE, EML) "
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(rows) +
                     ") SELECT 'Old sender ' || (i % 5000) || ' <o@example.org>', 'Old message ' || i, "
                     "strftime('%Y-%m-%d %H:%M:%f', '2025-01-01', '+' || (i * 60) || ' seconds'), '4096', "
                     "substr(hex(zeroblob(500)), 1, 1000) FROM n");
    dd.EMpresort->refresh();
}

}  // namespace

int main(int argc, char **argv)
{
    int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    int big = argc > 2 ? std::atoi(argv[2]) : 100000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::string tmpl = (std::filesystem::temp_directory_path() / "wmlists-XXXXXX").string();
    std::string folder = mkdtemp(tmpl.data());
    installStore(folder);
    TDD dd(folder);
    dd.openStore();

    struct Result {
        int prefilled;
        Mode mode;
        Timing t;
    };
    std::vector<Result> results;
    for (int prefilled : {0, big}) {
        if (prefilled) {
            auto t0 = Clock::now();
            prefill(dd, prefilled);
            std::printf("prefilled %d rows in %.1f s\n", prefilled,
                        std::chrono::duration<double>(Clock::now() - t0).count());
        }
        for (Mode m : {Mode::NoList, Mode::ByRow, Mode::ResetPerChange}) {
            Timing t = appendRows(dd, m, rows);
            results.push_back({prefilled, m, t});
            std::printf("%6d rows in the table, %-29s %d rows in %6.3f s; per row %6.3f ms: post %6.3f, commit %6.3f, "
                        "painting %6.3f\n",
                        prefilled, modeName(m), rows, t.seconds, t.perRowMs(t.seconds, rows), t.perRowMs(t.post, rows),
                        t.perRowMs(t.commit, rows), t.perRowMs(t.paint, rows));
            std::fflush(stdout);
        }
    }
    // The commits' syncs depend on the disk and whatever else writes to it;
    // the comparisons leave them out.
    auto timing = [&](int prefilled, Mode m) {
        for (const auto &r : results)
            if (r.prefilled == prefilled && r.mode == m) return r.t;
        return Timing{};
    };
    Timing empty = timing(0, Mode::ByRow), full = timing(big, Mode::ByRow);
    std::printf("\nlist follows by row, %d rows into an empty table: %.3f s in all, %.3f s without the commits "
                "(target < 2 s)\n",
                rows, empty.seconds, empty.withoutCommit());
    std::printf("per row without the commits, %d rows in the table against none: %.3f / %.3f ms = %.2f "
                "(1.0: no more work per row)\n",
                big, full.perRowMs(full.withoutCommit(), rows), empty.perRowMs(empty.withoutCommit(), rows),
                full.withoutCommit() / empty.withoutCommit());
    for (int prefilled : {0, big}) {
        Timing byRow = timing(prefilled, Mode::ByRow), reset = timing(prefilled, Mode::ResetPerChange);
        std::printf("reset per change against by row, %6d rows in the table: per row without the commits %.3f / %.3f "
                    "ms = %.1fx; posting alone %.3f / %.3f ms = %.1fx\n",
                    prefilled, reset.perRowMs(reset.withoutCommit(), rows), byRow.perRowMs(byRow.withoutCommit(), rows),
                    reset.withoutCommit() / byRow.withoutCommit(), reset.perRowMs(reset.post, rows),
                    byRow.perRowMs(byRow.post, rows), reset.post / byRow.post);
    }
    dd.closeConnection();
    std::filesystem::remove_all(folder);
    return 0;
}

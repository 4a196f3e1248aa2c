// Sorting a long message list by a heading, to its first screen painted:
// the list (CursorModel counting the rows, finding the current message's
// place and reading a window of ids along the column's index, then the grid
// painting the rows it shows) against a careful program's plain
// query, ORDER BY the column with a LIMIT of one screen on the same file,
// reading the same fields of the rows it shows. Each column, both
// directions, alternating, warm (the connection has read the file before)
// and cold (a connection newly opened on the file: SQLite's own cache empty;
// the system's file cache is left alone, as it is shared). Then the cost of
// the unread mark on opening a message, against the plain UPDATE with the
// same durability.
//
//   bench_sort [rows] [repeats]    (default 100000 rows, 7 repeats)
#include "bench/common/BenchSupport.h"
#include "mail/Filing.h"
#include "store/Installer.h"
#include "store/TDD.h"
#include "ui/DbGrid.h"
#include "ui/ListSort.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace wm;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<GridColumn> kColumns{{"DATE", 96},     {"SENT", 96}, {"ADDRESS", 320},
                                       {"SUBJECT", 451}, {"SIZE", 61}, {"UNREAD", 30}};
constexpr int kScreen = 40;  // rows of one screen of the list

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count() * 1000; }

void fill(const std::string &folder, int rows)
{
    installStore(folder);
    TDD dd(folder);
    dd.openStore();
    dd.mailDb().exec("INSERT INTO EMemails (DATE, SENT, WAY, ADDRESS, SUBJECT, SIZE, BOX, UNREAD, TEXT, HTML) "
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(rows) +
                     ") SELECT strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', '+' || (i * 600) || ' seconds'), "
                     "strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', '+' || ((i * 7919) % 1000003 * 60) || ' seconds'), "
                     "'IN', 'Correspondent ' || ((i * 31) % 5000) || ' <c@example.org>', "
                     "'Subject ' || ((i * 7717) % 100003), (i * 104729) % 200000 + 300, "
                     "CASE i % 3 WHEN 0 THEN 1 WHEN 1 THEN 2 ELSE 4 END, i % 5 = 0, "
                     "substr(hex(zeroblob(1000)), 1, 2000), substr(hex(zeroblob(2500)), 1, 5000) FROM n");
}

// The list: the ordered ids, then one screen painted.
double sortList(CursorModel &model, DbGrid &grid, const QString &field, bool desc)
{
    auto t0 = Clock::now();
    model.setSort(field, desc);
    grid.viewport()->repaint();
    return since(t0);
}

// The peer: one screen's rows, in order, straight from SQL.
double sortPeer(Database &db, const QString &field, bool desc)
{
    const std::string f = field.toStdString();
    // Sizes by value as the list orders them (a CAST would read every row
    // of the table, not the SIZE index).
    const std::string dir = desc ? " DESC" : " ASC";
    const std::string key = f == "SIZE" ? "length(SIZE)" + dir + ", SIZE" + dir : quoteIdent(f) + dir;
    auto t0 = Clock::now();
    Statement st = db.prepare("SELECT DATE, SENT, ADDRESS, SUBJECT, SIZE, UNREAD FROM EMemails ORDER BY " + key +
                              ", rowid LIMIT " + std::to_string(kScreen));
    int n = 0;
    while (st.step()) n += int(st.columnText(3).size() > 0);
    if (n != kScreen) std::fprintf(stderr, "the peer read %d rows\n", n);
    return since(t0);
}

struct Pair {
    std::vector<double> ours, peer, ratio;
};

void report(const char *what, Pair &p)
{
    std::sort(p.ratio.begin(), p.ratio.end());
    std::printf("%-26s list %7.1f ms, plain query %7.1f ms (medians); ratio %.2f (spread %.2f-%.2f)\n", what,
                bench::median(p.ours), bench::median(p.peer), bench::median(p.ratio), p.ratio.front(), p.ratio.back());
}

}  // namespace

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string tmpl = (std::filesystem::temp_directory_path() / "wmsort-XXXXXX").string();
    const std::string folder = mkdtemp(tmpl.data());
    auto t0 = Clock::now();
    fill(folder, rows);
    std::printf("%d messages, the Cabinet list (every message) sorted; filled in %.1f s\n", rows, since(t0) / 1000);

    const QStringList fields = sortableColumns();
    std::map<std::string, Pair> warm, cold;
    for (int r = 0; r < repeats; ++r) {
        for (bool isCold : {false, true}) {
            for (const QString &field : fields) {
                for (bool desc : {false, true}) {
                    const std::string name = field.toStdString() + (desc ? " desc" : "");
                    double ours, peer;
                    // Alternating which goes first.
                    for (int turn = 0; turn < 2; ++turn) {
                        const bool oursNow = (turn == 0) == (r % 2 == 0);
                        TDD dd(folder);
                        dd.openStore();
                        dd.EMemails->setIndex("date");
                        dd.EMemails->cancelRange();
                        if (oursNow) {
                            CursorModel model(kColumns);
                            model.setCursor(dd.EMemails.get());
                            DbGrid grid(&model, kColumns);
                            grid.resize(1600, kScreen * grid.verticalHeader()->defaultSectionSize() + 30);
                            grid.show();
                            (void)QTest::qWaitForWindowExposed(&grid);
                            if (!isCold) {
                                sortList(model, grid, field, !desc);  // reads the file once
                                QApplication::processEvents();
                            }
                            ours = sortList(model, grid, field, desc);
                        } else {
                            if (!isCold) sortPeer(dd.mailDb(), field, !desc);
                            peer = sortPeer(dd.mailDb(), field, desc);
                        }
                    }
                    Pair &p = (isCold ? cold : warm)[name];
                    p.ours.push_back(ours);
                    p.peer.push_back(peer);
                    p.ratio.push_back(ours / peer);
                }
            }
        }
    }
    std::printf("\nwarm (target < 100 ms):\n");
    for (auto &[name, p] : warm) report(name.c_str(), p);
    std::printf("\ncold (target < 500 ms):\n");
    for (auto &[name, p] : cold) report(name.c_str(), p);

    // The unread mark on opening a message: one row's field, committed.
    {
        TDD dd(folder);
        dd.openStore();
        dd.mailDb().exec("UPDATE EMemails SET UNREAD = 1");
        // The list stands on the message opened, as after a double-click.
        dd.EMemails->setIndex("emrec");
        dd.EMemails->cancelRange();
        Pair mark;
        for (int r = 0; r < repeats * 3; ++r) {
            const int64_t a = 1 + (r * 2 * 7919) % rows, b = 1 + ((r * 2 + 1) * 7919) % rows;
            dd.EMemails->findKey({a});
            auto t = Clock::now();
            mail::MarkRead(dd, a);
            const double ours = since(t);
            t = Clock::now();
            Statement st = dd.mailDb().prepare("UPDATE EMemails SET UNREAD = 0 WHERE EMREC = ?");
            st.bindInt(1, b);
            st.step();
            const double peer = since(t);
            mark.ours.push_back(ours);
            mark.peer.push_back(peer);
            mark.ratio.push_back(ours / peer);
        }
        std::printf("\n");
        report("unread mark on opening", mark);
    }
    std::filesystem::remove_all(folder);
    return 0;
}

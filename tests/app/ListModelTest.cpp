// The lazy list model over a cursor, checked by Qt's own model tester while
// the rows under it change, and the grid's keys.
#include "store/StoreFixture.h"
#include "support/Rows.h"
#include "ui/DbGrid.h"
#include "ui/QueryModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace wm;

namespace {

class ListModelTest : public test::StoreTest {
protected:
    void add(int box, const std::string &subject)
    {
        test::addMessage(*dd, {{"BOX", box}, {"SUBJECT", subject}, {"DATE", "2026-05-0" + subject}});
    }
};

const std::vector<GridColumn> kColumns{{"DATE", 60}, {"SUBJECT", 200}, {"BOX", 30}};

// The model's structural signals as short texts: "insert 0", "remove 2",
// "move 4>0" (from, to as the rows stand afterwards), "data 1", "reset".
class SignalLog : public QObject {
public:
    explicit SignalLog(QAbstractItemModel &m)
    {
        connect(&m, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int) { log.push_back("insert " + std::to_string(first)); });
        connect(&m, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int) { log.push_back("remove " + std::to_string(first)); });
        connect(&m, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int from, int, const QModelIndex &, int dest) {
                    log.push_back("move " + std::to_string(from) + ">" + std::to_string(dest > from ? dest - 1 : dest));
                });
        connect(&m, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &tl) { log.push_back("data " + std::to_string(tl.row())); });
        connect(&m, &QAbstractItemModel::modelReset, this, [this] { log.push_back("reset"); });
    }
    std::vector<std::string> take() { return std::exchange(log, {}); }
    std::vector<std::string> log;
};

std::vector<int64_t> modelIds(const CursorModel &m)
{
    std::vector<int64_t> ids;
    for (int r = 0; r < m.rowCount(); ++r) ids.push_back(m.rowIdAt(r));
    return ids;
}

}  // namespace

TEST_F(ListModelTest, FollowsTheCursorThroughChanges)
{
    CursorModel model(kColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setCursor(dd->EMemails.get());
    EXPECT_EQ(model.rowCount(), 0);
    for (int i = 1; i <= 6; ++i) add(i % 2 ? 1 : 2, std::to_string(i));
    Cursor &em = *dd->EMemails;  // In Box range: 5, 3, 1
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, 1).data().toString(), "5");
    em.setRange({2});
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(2, 1).data().toString(), "2");
    QSignalSpy moved(&model, &CursorModel::cursorRowChanged);
    em.next();
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 1);
    em.remove();
    EXPECT_EQ(model.rowCount(), 2);
    em.setIndex("date");
    EXPECT_EQ(model.rowCount(), 5);
    em.close();
    model.reload();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ListModelTest, EnterAndDoubleClickActivateTheRow)
{
    add(1, "1");
    add(1, "2");
    CursorModel model(kColumns);
    model.setCursor(dd->EMemails.get());
    DbGrid grid(&model, kColumns);
    grid.resize(400, 200);
    grid.show();
    QSignalSpy activated(&grid, &DbGrid::rowActivated);
    grid.selectRow(1);
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "1");
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(activated.count(), 1);
    QRect r = grid.visualRect(model.index(0, 1));
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "2");
    // The other columns keep their widths; SUBJECT takes the room left.
    EXPECT_EQ(grid.columnWidth(0), 60);
    EXPECT_EQ(grid.columnWidth(0) + grid.columnWidth(1) + grid.columnWidth(2), grid.viewport()->width());
}

TEST_F(ListModelTest, PostsAndDeletesChangeOnlyTheirRow)
{
    // The In Box, newest first, starts as dates 5, 4, 3, 2, 1 (rows 0 to 4).
    Cursor &em = *dd->EMemails;
    auto put = [&](int box, const std::string &date, const std::string &subject = "s") {
        em.insert();
        em.setField("BOX", box);
        em.setField("DATE", "2026-05-" + date);
        em.setField("SUBJECT", subject);
        em.post();
    };
    auto editRow = [&](int row, const char *field, const Value &v) {
        em.first();
        for (int i = 0; i < row; ++i) em.next();
        em.edit();
        em.setField(field, v);
        em.post();
    };
    auto deleteRow = [&](int row) {
        em.first();
        for (int i = 0; i < row; ++i) em.next();
        em.remove();
    };
    struct Case {
        const char *what;
        std::function<void()> step;
        std::vector<std::string> changes;
    };
    const Case cases[] = {
        {"insert at the top", [&] { put(1, "09"); }, {"insert 0"}},
        {"insert in the middle", [&] { put(1, "03 12:00"); }, {"insert 2"}},
        {"insert at the end", [&] { put(1, "00"); }, {"insert 5"}},
        {"insert outside the range", [&] { put(2, "04"); }, {}},
        {"edit that keeps the place", [&] { editRow(2, "SUBJECT", "new"); }, {"data 2"}},
        {"edit moving the row up", [&] { editRow(4, "DATE", "2026-05-09"); }, {"move 4>0", "data 0"}},
        {"edit moving the row down", [&] { editRow(0, "DATE", "2026-05-00"); }, {"move 0>4", "data 4"}},
        {"edit moving the row to the middle", [&] { editRow(0, "DATE", "2026-05-02 12:00"); }, {"move 0>2", "data 2"}},
        {"edit moving the row out of the range", [&] { editRow(2, "BOX", 4); }, {"remove 2"}},
        {"edit bringing a new row into the range",
         [&] {
             put(2, "03 12:00");
             em.edit();
             em.setField("BOX", 1);
             em.post();
         },
         {"insert 2"}},
        {"delete at the top", [&] { deleteRow(0); }, {"remove 0"}},
        {"delete in the middle", [&] { deleteRow(2); }, {"remove 2"}},
        {"delete at the end", [&] { deleteRow(4); }, {"remove 4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!em.isEmpty()) em.cancelRange();
        for (em.first(); !em.isEmpty();) em.remove();
        em.setRange({1});
        for (const char *d : {"01", "02", "03", "04", "05"}) put(1, d);
        CursorModel model(kColumns);
        model.setCursor(&em);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        SignalLog log(model);
        c.step();
        EXPECT_EQ(log.take(), c.changes);
        EXPECT_EQ(modelIds(model), em.orderedRowIds());
    }
}

TEST_F(ListModelTest, RandomChangesKeepTheListInIndexOrder)
{
    // A seeded mix of inserts, edits (in place, moving, out of and into the
    // range) and deletes anywhere, with moves and range switches between.
    // After every step the model lists what the cursor lists, the grid's
    // current row is the cursor's row, and every shown subject is the stored
    // one; a reset happens only when the range changes.
    Cursor &em = *dd->EMemails;
    em.setRange({1});
    CursorModel model(kColumns);
    model.setCursor(&em);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    DbGrid grid(&model, kColumns);
    SignalLog log(model);
    std::mt19937 rng(2026);
    auto date = [&] { return "2026-05-" + std::to_string(10 + rng() % 8); };  // equal keys happen
    auto gotoListed = [&] {
        std::vector<int64_t> ids = em.orderedRowIds();
        if (ids.empty()) return false;
        size_t at = rng() % 4 == 0 ? 0 : rng() % 4 == 0 ? ids.size() - 1 : rng() % ids.size();
        return em.gotoRow(ids[at]);
    };
    int box = 1;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        bool resetAllowed = false;
        switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
            em.insert();
            em.setField("BOX", rng() % 4 ? box : 3 - box);
            em.setField("DATE", date());
            em.setField("SUBJECT", "n" + std::to_string(step));
            em.post();
            break;
        case 3:
        case 4:
        case 5:
            if (!gotoListed()) break;
            em.edit();
            switch (rng() % 3) {
            case 0:
                em.setField("DATE", date());
                break;
            case 1:
                em.setField("BOX", rng() % 2 ? box : 3 - box);
                break;
            default:
                break;
            }
            em.setField("SUBJECT", "e" + std::to_string(step));
            em.post();
            break;
        case 6:
        case 7:
            if (gotoListed()) em.remove();
            break;
        case 8:
            if (rng() % 2) em.next();
            else em.prior();
            break;
        default:
            if (rng() % 4 == 0) {
                box = 3 - box;
                em.setRange({box});
                resetAllowed = true;
            } else {
                gotoListed();
            }
        }
        std::vector<int64_t> ids = em.orderedRowIds();
        ASSERT_EQ(modelIds(model), ids);
        std::vector<std::string> told = log.take();
        if (!resetAllowed) EXPECT_EQ(std::count(told.begin(), told.end(), "reset"), 0);
        int row = model.rowOf(em.rowId());
        EXPECT_EQ(grid.currentIndex().row(), row);
        if (row >= 0) EXPECT_EQ(model.rowIdAt(row), em.rowId());
        for (int r = 0; r < model.rowCount(); ++r)
            ASSERT_EQ(model.index(r, 1).data().toString().toStdString(),
                      em.readRow(ids[size_t(r)], {"SUBJECT"})[0].toString());
    }
}

TEST_F(ListModelTest, ASortedListReadInWindowsKeepsItsOrderThroughChanges)
{
    // Sorted by a column, the list reads its ids a few rows at a time. A
    // seeded mix of inserts, edits (of the sorted field, in and out of the
    // range) and deletes, with reloads leaving windows unread between: every
    // few steps the whole list must be the range's rows, each once, in the
    // column's order, and the same list after a reload; after every step the
    // grid's current row is the cursor's.
    const std::vector<GridColumn> columns{{"DATE", 60}, {"SUBJECT", 200}, {"SIZE", 40}, {"BOX", 30}};
    struct Sort {
        const char *field;
        bool desc;
    } const sorts[] = {{"SUBJECT", false}, {"SUBJECT", true}, {"SIZE", false},
                       {"SIZE", true},     {"DATE", false},   {"DATE", true}};
    for (const Sort &sort : sorts) {
        SCOPED_TRACE(std::string(sort.field) + (sort.desc ? " desc" : ""));
        Cursor &em = *dd->EMemails;
        if (!em.isEmpty()) em.cancelRange();
        for (em.first(); !em.isEmpty();) em.remove();
        std::mt19937 rng(7);
        auto value = [&](const std::string &field) -> std::string {
            static const char *subjects[] = {"apple", "Apple", "banana", "Cherry", "cherry", "date"};
            static const char *sizes[] = {"9", "10", "100", "55", "1000", "99"};
            if (field == "SUBJECT") return subjects[rng() % 6];
            if (field == "SIZE") return sizes[rng() % 6];
            return "2026-05-" + std::to_string(10 + rng() % 8);
        };
        auto put = [&](int box) {
            em.insert();
            em.setField("BOX", box);
            for (const char *f : {"SUBJECT", "SIZE", "DATE"}) em.setField(f, value(f));
            em.post();
        };
        int box = 1;
        for (int i = 0; i < 12; ++i) put(1 + i % 2);
        em.setRange({box});
        CursorModel model(columns);
        model.setWindowRows(3);
        model.setCursor(&em);
        model.setSort(sort.field, sort.desc);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        DbGrid grid(&model, columns);
        // The column's order, as a person reads it: text ignoring case, sizes by value.
        auto before = [&](int64_t a, int64_t b) {
            std::string x = em.readRow(a, {sort.field})[0].toString(), y = em.readRow(b, {sort.field})[0].toString();
            if (std::string(sort.field) == "SIZE") return x.size() != y.size() ? x.size() < y.size() : x < y;
            std::transform(x.begin(), x.end(), x.begin(), ::tolower);
            std::transform(y.begin(), y.end(), y.begin(), ::tolower);
            return x < y;
        };
        auto gotoListed = [&] {
            std::vector<int64_t> ids = em.orderedRowIds();
            return !ids.empty() && em.gotoRow(ids[rng() % ids.size()]);
        };
        for (int step = 0; step < 160; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            switch (rng() % 9) {
            case 0:
            case 1:
                put(rng() % 4 ? box : 3 - box);
                break;
            case 2:
            case 3:
                if (!gotoListed()) break;
                em.edit();
                if (rng() % 4) em.setField(sort.field, value(sort.field));
                else em.setField("BOX", 3 - box);
                em.post();
                break;
            case 4:
            case 5:
                if (gotoListed()) em.remove();
                break;
            case 6:
                model.reload();
                break;
            case 7:
                if (rng() % 3 == 0) {
                    box = 3 - box;
                    em.setRange({box});
                }
                break;
            default:
                gotoListed();
            }
            std::vector<int64_t> inRange = em.orderedRowIds();
            ASSERT_EQ(size_t(model.rowCount()), inRange.size());
            const int row = model.rowOf(em.rowId());
            EXPECT_EQ(grid.currentIndex().row(), row);
            if (std::find(inRange.begin(), inRange.end(), em.rowId()) != inRange.end()) ASSERT_GE(row, 0);
            if (step % 4 != 3) continue;  // windows stay unread between
            std::vector<int64_t> ids = modelIds(model);
            for (size_t r = 1; r < ids.size(); ++r)
                ASSERT_FALSE(sort.desc ? before(ids[r - 1], ids[r]) : before(ids[r], ids[r - 1])) << "row " << r;
            std::vector<int64_t> sortedIds = ids;
            std::sort(sortedIds.begin(), sortedIds.end());
            std::sort(inRange.begin(), inRange.end());
            ASSERT_EQ(sortedIds, inRange);
            model.reload();
            ASSERT_EQ(modelIds(model), ids) << "the same order read again";
        }
    }
}

TEST_F(ListModelTest, FoundListReadsTheQueryRowsItShows)
{
    for (int i = 1; i <= 9; ++i) add(i % 3 ? 1 : 4, std::to_string(i));
    Query &q = *dd->EMsql;
    QueryModel model(kColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setQuery(&q);
    EXPECT_EQ(model.rowCount(), 0);  // not run yet
    q.setSql("select * from EMemails where (BOX = 1) order by \"DATE\" desc");
    q.open();
    ASSERT_EQ(model.rowCount(), 6);  // 8, 7, 5, 4, 2, 1
    for (int r = 0; r < model.rowCount(); ++r) {
        EXPECT_EQ(model.index(r, 1).data().toString().toStdString(), q.cell(size_t(r), "SUBJECT").toString());
        EXPECT_EQ(model.index(r, 2).data().toString(), "1");
    }
    EXPECT_EQ(model.index(0, 1).data().toString(), "8");
    EXPECT_EQ(model.index(5, 0).data().toString(), "01/05/26");

    // The grid's current row is the query's.
    DbGrid grid(&model, kColumns);
    grid.selectRow(3);
    EXPECT_EQ(q.row(), 3u);
    EXPECT_EQ(q.field("SUBJECT").toString(), "4");

    q.setSql("select * from EMemails order by \"SUBJECT\"");
    q.open();
    EXPECT_EQ(model.rowCount(), 9);
    EXPECT_EQ(model.index(8, 1).data().toString(), "9");
    q.close();
    EXPECT_EQ(model.rowCount(), 0);
}

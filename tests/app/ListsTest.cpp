// The message lists: the sent date, sorting by a heading (remembered per
// list across a restart), unread rows in bold with their count, many rows
// deleted at once, and the window's keys.
#include "AppFixture.h"

#include "store/Schema.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/PreSortPage.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

using namespace wm;
using wm::test::AppTest;

namespace {

class ListsTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startShown();
    }
    struct Row {
        std::string subject, address, date, sent, size;
        int box = 1;
        bool unread = false;
    };
    int64_t add(const Row &r)
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"));
        c.open();
        c.insert();
        c.setField("SUBJECT", r.subject);
        c.setField("ADDRESS", r.address);
        c.setField("DATE", r.date);
        c.setField("SENT", r.sent);
        c.setField("SIZE", r.size);
        c.setField("BOX", r.box);
        c.setField("WAY", "IN");
        c.setField("UNREAD", r.unread);
        c.post();
        return c.asInt("EMREC");
    }
    void fill()
    {
        // Arrived in one order, sent in another; sizes whose text order is not their value's.
        add({"A", "carl@example.org", "2026-12-14 09:00:00.000", "2026-12-01 08:00:00.000", "100"});
        add({"B", "anna@example.org", "2026-12-14 10:00:00.000", "2026-11-20 08:00:00.000", "9"});
        add({"C", "bert@example.org", "2026-12-14 11:00:00.000", "2026-12-10 08:00:00.000", "10"});
        add({"D", "dora@example.org", "2026-12-14 08:00:00.000", "2026-12-12 08:00:00.000", "2000", 2});
    }
    EmailsPage &page() { return f1->emailsPage(); }
    int column(const QString &field)
    {
        const auto &cols = page().model()->columns();
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].field == field) return int(i);
        return -1;
    }
    void clickHeading(const QString &field)
    {
        QHeaderView *h = page().grid()->horizontalHeader();
        const int section = column(field);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
    }
    QString subjects()
    {
        QString s;
        CursorModel *m = page().model();
        for (int r = 0; r < m->rowCount(); ++r) s += m->index(r, column("SUBJECT")).data().toString();
        return s;
    }
    void showBox(int box) { f1->headerSection(box)->click(); }
};

TEST_F(ListsTest, AHeadingSortsAgainReversesAndEachListRemembersItsSort)
{
    fill();
    showBox(TF1::BoxIn);
    EXPECT_EQ(subjects(), "CBA");  // newest arrival first, as always
    const struct {
        const char *field, *once, *twice;
    } cases[] = {
        {"SENT", "CAB", "BAC"},    {"ADDRESS", "BCA", "ACB"}, {"SIZE", "BCA", "ACB"},  // 9, 10, 100: by value
        {"SUBJECT", "ABC", "CBA"}, {"DATE", "CBA", "ABC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        clickHeading(c.field);
        EXPECT_EQ(subjects(), c.once);
        EXPECT_EQ(page().grid()->horizontalHeader()->sortIndicatorSection(), column(c.field));
        clickHeading(c.field);
        EXPECT_EQ(subjects(), c.twice);
        page().model()->reload();
        EXPECT_EQ(subjects(), c.twice);  // stable across reloads
    }
    // A sorted list takes a new message in its place.
    clickHeading("SIZE");
    ASSERT_EQ(subjects(), "BCA");
    Cursor &em = *dd->EMemails;
    em.insert();
    em.setField("SUBJECT", "E");
    em.setField("SIZE", "50");
    em.setField("BOX", 1);
    em.post();
    EXPECT_EQ(subjects(), "BCEA");

    // Pending keeps a sort of its own; the In Box's is back on return.
    showBox(TF1::BoxPending);
    EXPECT_EQ(page().model()->sortField(), "DATE");
    clickHeading("ADDRESS");
    showBox(TF1::BoxIn);
    EXPECT_EQ(subjects(), "BCEA");

    // And after a restart.
    program.reset();
    startShown();
    EXPECT_EQ(page().model()->sortField(), "SIZE");
    EXPECT_FALSE(page().model()->sortDescending());
    EXPECT_EQ(subjects(), "BCEA");
    showBox(TF1::BoxPending);
    EXPECT_EQ(page().model()->sortField(), "ADDRESS");
}

TEST_F(ListsTest, SentDatesShowToTheMinuteAndSubjectTakesTheRoom)
{
    fill();
    showBox(TF1::BoxIn);
    CursorModel *m = page().model();
    EXPECT_EQ(m->index(0, column("DATE")).data().toString(), "14/12/26 11:00");
    EXPECT_EQ(m->index(0, column("SENT")).data().toString(), "10/12/26 08:00");
    f1->showMaximized();
    f1->resize(1600, 900);
    QTest::qWait(50);
    QHeaderView *h = page().grid()->horizontalHeader();
    EXPECT_EQ(h->sectionResizeMode(column("SUBJECT")), QHeaderView::Stretch);
    EXPECT_GE(h->length() + 4, page().grid()->viewport()->width());
    if (const char *shots = std::getenv("WM_SHOT_DIR")) {
        f1->grab().save(QString(shots) + "/in-box-sent.png");
        showBox(TF1::BoxPreSort);
        QTest::qWait(50);
        f1->grab().save(QString(shots) + "/pre-sort-sent.png");
    }
}

TEST_F(ListsTest, UnreadRowsAreBoldAndCountedBesideTheirBox)
{
    add({"new", "a@example.org", "2026-12-14 09:00:00.000", "", "1", 1, true});
    add({"old", "a@example.org", "2026-12-14 08:00:00.000", "", "1", 1, false});
    add({"waiting", "a@example.org", "2026-12-14 07:00:00.000", "", "1", 2, true});
    showBox(TF1::BoxIn);
    CursorModel *m = page().model();
    EXPECT_TRUE(m->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(m->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(f1->headerSection(TF1::BoxIn)->text(), "IN BOX (1)");
    EXPECT_EQ(f1->headerSection(TF1::BoxPending)->text(), "PENDING (1)");
    EXPECT_EQ(f1->headerSection(TF1::BoxCabinet)->text(), "Cabinet (2)");  // it lists every message

    // Marked read through the list: the row and the counts follow.
    page().grid()->selectRow(0);
    Cursor &em = *dd->EMemails;
    em.edit();
    em.setField("UNREAD", false);
    em.post();
    QTest::qWait(10);
    EXPECT_FALSE(m->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(f1->headerSection(TF1::BoxIn)->text(), "IN BOX");
    EXPECT_EQ(f1->headerSection(TF1::BoxCabinet)->text(), "Cabinet (1)");
}

TEST_F(ListsTest, ManySelectedRowsDeleteAfterOneQuestion)
{
    for (int i = 0; i < 30; ++i)
        add({"M" + std::to_string(i), "a@example.org", "2026-12-14 09:00:" + std::to_string(10 + i) + ".000", "", "1"});
    showBox(TF1::BoxIn);
    DbGrid *grid = page().grid();
    grid->setFocus();
    grid->selectRow(2);
    grid->selectionModel()->select(QItemSelection(grid->model()->index(2, 0), grid->model()->index(24, 0)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(page().selectedEmrecs().size(), 23u);
    EXPECT_EQ(page().inBoxDeleteAction()->shortcut(), QKeySequence(Qt::Key_Delete));

    dialogs.question("Delete 23 messages?", false);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(page().model()->rowCount(), 30);
    dialogs.question("Delete 23 messages?", true);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(page().model()->rowCount(), 7);
    QString left;
    for (int r = 0; r < 7; ++r) left += page().model()->index(r, column("SUBJECT")).data().toString() + " ";
    EXPECT_EQ(left, "M29 M28 M4 M3 M2 M1 M0 ");
}

TEST_F(ListsTest, PreSortMovesAndDeletesTheSelection)
{
    auto pre = [&](const std::string &from, const std::string &subject) {
        Cursor c(dd->mailDb(), *findTable("EMpresort"));
        c.open();
        c.insert();
        c.setField("ADDRESS", from);
        c.setField("SUBJECT", subject);
        c.setField("DATE", "2026-12-14 09:00:00.000");
        c.writeBlob("EML", "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
        c.post();
    };
    for (int i = 0; i < 5; ++i) pre("p" + std::to_string(i) + "@example.org", "S" + std::to_string(i));
    showBox(TF1::BoxPreSort);
    PreSortPage &ps = f1->preSortPage();
    ps.model()->reload();
    ASSERT_EQ(ps.model()->rowCount(), 5);
    ps.grid()->selectRow(0);
    ps.grid()->selectionModel()->select(QItemSelection(ps.model()->index(0, 0), ps.model()->index(2, 0)),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(ps.selectedRecs().size(), 3u);
    dialogs.question("Delete 3 messages?", true);
    ps.deleteAction()->trigger();
    EXPECT_EQ(ps.model()->rowCount(), 2);

    showBox(TF1::BoxPreSort);
    ps.grid()->selectAll();
    ps.moveToInBoxAction()->trigger();
    EXPECT_EQ(dd->EMpresort->recordCount(), 0);
    EXPECT_EQ(page().model()->rowCount(), 2);
}

TEST_F(ListsTest, TheWindowsKeys)
{
    // Ctrl+1 to Ctrl+7: the boxes.
    const int pages[] = {TF1::PagePreSort,   TF1::PageInPendCab, TF1::PageInPendCab, TF1::PageOut,
                         TF1::PageInPendCab, TF1::PageCalendar,  TF1::PageTodo};
    for (int i = 6; i >= 0; --i) {
        QTest::keyClick(f1, Qt::Key(Qt::Key_1 + i), Qt::ControlModifier);
        EXPECT_TRUE(f1->headerSection(i)->isChecked()) << i;
        EXPECT_EQ(f1->currentPage(), pages[i]) << i;
    }
    // Ctrl+N and F5 need an account; Ctrl+F opens the search on the Cabinet.
    const QString noAccount = "Email accounts not set up - click Tools, then Email Accounts.";
    dialogs.message(noAccount).message(noAccount).modal("FILTER", [](QDialog &d) { d.reject(); });
    QTest::keyClick(f1, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(f1, Qt::Key_F5);
    QTest::keyClick(f1, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(f1->headerSection(TF1::BoxCabinet)->isChecked());
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(f1->headerSection(TF1::BoxIn)->toolTip().contains("Ctrl+2"));
}

}  // namespace

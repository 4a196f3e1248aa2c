// The lists' move and delete entries and the CLOSE menu of the open message.
#include "AppFixture.h"

#include "store/Schema.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace wm;
using wm::test::AppTest;

namespace {

const QString Sure = "Are you sure you want to delete this email?";

class FilingMenuTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startShown();
    }
    // Stored through a cursor of its own, as a download would; the lists read it when shown.
    int64_t addEmail(int box, int64_t bookrec, const std::string &subject, const std::string &way = "IN")
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"));
        c.open();
        c.insert();
        c.setField("DATE", "2026-01-01 09:00:00");
        c.setField("BOX", box);
        c.setField("BOOKREC", bookrec);
        c.setField("SUBJECT", subject);
        c.setField("WAY", way);
        c.post();
        const int64_t emrec = c.asInt("EMREC");
        Cursor files(dd->mailDb(), *findTable("EMfiles"));
        files.open();
        files.insert();
        files.setField("EMREC", emrec);
        files.post();
        return emrec;
    }
    // Shows box and puts the list on message emrec.
    void show(int box, int64_t emrec)
    {
        f1->headerSection(box)->click();
        CursorModel *m = f1->emailsPage().model();
        for (int r = 0; r < m->rowCount(); ++r) {
            f1->emailsPage().grid()->selectRow(r);
            if (dd->EMemails->asInt("EMREC") == emrec) return;
        }
        FAIL() << "message " << emrec << " is not listed";
    }
    // The message view as it stands with message emrec of box open, without
    // starting the viewer.
    void display(int box, int64_t emrec)
    {
        show(box, emrec);
        f1->emailViewPage().OpenEmrec = emrec;
        f1->emailViewPage().OpenEmailBox = box;
        f1->notebook()->setCurrentIndex(TF1::PageEmailView);
    }
    int boxOf(int64_t emrec)
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"), "check", "emrec");
        c.open();
        return c.findKey({emrec}) ? int(c.asInt("BOX")) : 0;
    }
    int64_t filesOf(int64_t emrec)
    {
        Cursor c(dd->mailDb(), *findTable("EMfiles"), "check", "emrec");
        c.open();
        if (!c.findKey({emrec})) return 0;
        c.setRange({emrec});
        return c.recordCount();
    }
    int listed() { return f1->emailsPage().model()->rowCount(); }
};

}  // namespace

TEST_F(FilingMenuTest, MovesFileTheMessageAndSweepTheConversation)
{
    struct Case {
        const char *what;
        int from;
        QAction *(EmailsPage::*action)() const;
        int filedAfter;
    } cases[] = {
        {"In Box to Pending", TF1::BoxIn, &EmailsPage::moveToPendingAction, 2},
        {"In Box to Cabinet", TF1::BoxIn, &EmailsPage::inBoxToCabinetAction, 4},
        {"Pending to Cabinet", TF1::BoxPending, &EmailsPage::pendingToCabinetAction, 4},
    };
    int64_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t bookrec = 10 + n++;
        const int64_t older = addEmail(TF1::BoxPending, bookrec, "S");
        const int64_t stranger = addEmail(TF1::BoxPending, bookrec + 100, "S");
        const int64_t filed = addEmail(c.from, bookrec, "S");
        show(c.from, filed);
        const int before = listed();
        (f1->emailsPage().*c.action)()->trigger();
        EXPECT_EQ(boxOf(filed), c.filedAfter);
        EXPECT_EQ(boxOf(older), 4);
        EXPECT_EQ(boxOf(stranger), 2);
        // The list shows the store as it is now.
        EXPECT_EQ(listed(), c.from == TF1::BoxPending ? before - 2 : before - 1);
    }
}

TEST_F(FilingMenuTest, DeleteAsksFirstInEveryList)
{
    struct Case {
        int box;
        QAction *(EmailsPage::*action)() const;
    } cases[] = {
        {TF1::BoxIn, &EmailsPage::inBoxDeleteAction},
        {TF1::BoxPending, &EmailsPage::pendingDeleteAction},
        {TF1::BoxCabinet, &EmailsPage::cabinetDeleteAction},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        const int64_t keep = addEmail(c.box, 7, "keep");
        const int64_t gone = addEmail(c.box, 7, "gone");
        show(c.box, gone);
        dialogs.question(Sure, false, "DELETE EMAIL");
        (f1->emailsPage().*c.action)()->trigger();
        EXPECT_EQ(listed(), 2);
        EXPECT_EQ(filesOf(gone), 1);
        dialogs.question(Sure, true, "DELETE EMAIL");
        (f1->emailsPage().*c.action)()->trigger();
        EXPECT_EQ(listed(), 1);
        EXPECT_EQ(boxOf(gone), 0);
        EXPECT_EQ(filesOf(gone), 0);
        EXPECT_EQ(boxOf(keep), c.box);
        EXPECT_EQ(filesOf(keep), 1);
        dialogs.question(Sure, true, "DELETE EMAIL");
        (f1->emailsPage().*c.action)()->trigger();
        EXPECT_EQ(listed(), 0);
    }
}

TEST_F(FilingMenuTest, OnAnEmptyListNothingHappensAndNothingIsAsked)
{
    const int64_t other = addEmail(TF1::BoxCabinet, 7, "S");
    EmailsPage &page = f1->emailsPage();
    f1->headerSection(TF1::BoxIn)->click();
    ASSERT_EQ(listed(), 0);
    page.moveToPendingAction()->trigger();
    page.inBoxToCabinetAction()->trigger();
    page.inBoxDeleteAction()->trigger();
    f1->headerSection(TF1::BoxPending)->click();
    ASSERT_EQ(listed(), 0);
    page.pendingToCabinetAction()->trigger();
    page.pendingDeleteAction()->trigger();
    EXPECT_EQ(boxOf(other), 4);
    EXPECT_TRUE(dialogs.seen.isEmpty());
}

TEST_F(FilingMenuTest, CloseMenuFilesTheOpenMessageAndLeavesTheView)
{
    struct Case {
        const char *what;
        QAction *(EmailViewPage::*action)() const;
        int filedAfter;
    } cases[] = {
        {"to Pending", &EmailViewPage::closeToPendingAction, 2},
        {"to Cabinet", &EmailViewPage::closeToCabinetAction, 4},
    };
    int64_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t bookrec = 20 + n++;
        const int64_t older = addEmail(TF1::BoxPending, bookrec, "S");
        const int64_t open = addEmail(TF1::BoxIn, bookrec, "S");
        display(TF1::BoxIn, open);
        f1->topBar()->setEnabled(false);
        (f1->emailViewPage().*c.action)()->trigger();
        EXPECT_EQ(boxOf(open), c.filedAfter);
        EXPECT_EQ(boxOf(older), 4);
        EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
        EXPECT_TRUE(f1->topBar()->isEnabled());
    }
    // A message opened from the Cabinet closes unchanged.
    const int64_t filed = addEmail(TF1::BoxCabinet, 30, "S");
    display(TF1::BoxCabinet, filed);
    f1->emailViewPage().closeToPendingAction()->trigger();
    EXPECT_EQ(boxOf(filed), 4);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
}

TEST_F(FilingMenuTest, CloseOfAnInBoxMessageAsksWhereToFileIt)
{
    const int64_t open = addEmail(TF1::BoxIn, 7, "S");
    display(TF1::BoxIn, open);
    QTest::keyClick(f1->notebook()->currentWidget(), Qt::Key_Escape);
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    EXPECT_TRUE(f1->emailViewPage().closeMenu()->isVisible());
    f1->emailViewPage().closeMenu()->hide();  // dismissed without a choice
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    EXPECT_EQ(boxOf(open), 1);

    const int64_t filed = addEmail(TF1::BoxPending, 7, "T");
    display(TF1::BoxPending, filed);
    QTest::keyClick(f1->notebook()->currentWidget(), Qt::Key_Escape);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    EXPECT_EQ(boxOf(filed), 2);
}

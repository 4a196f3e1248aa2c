// The main window's box navigation, status texts, keys and menus.
#include "AppFixture.h"
#include "support/Menus.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QMenu>
#include <QTableView>

using namespace wm;
using wm::test::AppTest;
using wm::test::menuItem;
using wm::test::menuItems;

namespace {

class MainWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        Program &p = start();
        f1 = p.F1.get();
        dd = p.DD.get();
        p.showMain();
        f1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f1));
    }
    int64_t addEmail(const std::string &date, int box, const std::string &subject)
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"));
        c.open();
        c.insert();
        c.setField("DATE", date);
        c.setField("BOX", box);
        c.setField("SUBJECT", subject);
        c.setField("WAY", "IN");
        c.post();
        return c.asInt("EMREC");
    }
    void click(int box) { QTest::mouseClick(f1->headerSections[box], Qt::LeftButton); }
    QStringList listed(QAbstractItemModel *m, int column)
    {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
        return out;
    }
    TF1 *f1 = nullptr;
    TDD *dd = nullptr;
};

constexpr int kSubjectColumn = 4;

}  // namespace

TEST_F(MainWindowTest, BoxesShowTheirPagesViewsAndStatusTexts)
{
    addEmail("2026-01-01 09:00:00", 1, "in old");
    addEmail("2026-01-02 09:00:00", 2, "pending");
    addEmail("2026-01-03 09:00:00", 4, "filed");
    addEmail("2026-01-04 09:00:00", 1, "in new");
    struct Case {
        int box;
        int page;
        const char *status;
        QStringList subjects;  // of the message list, when it shows
        const char *title;
        QMenu *menu;
    };
    const Case cases[] = {
        {TF1::BoxPreSort, TF1::PagePreSort, " Right-click email to move to IN BOX or Delete", {}, nullptr, nullptr},
        {TF1::BoxIn, TF1::PageInPendCab, " Double-click email to open", {"in new", "in old"}, "In Box", f1->PopINBOX},
        {TF1::BoxPending, TF1::PageInPendCab, " Double-click email to open", {"pending"}, "Pending", f1->PopPENDING},
        {TF1::BoxOut, TF1::PageOut, " Right-click email to Delete", {}, nullptr, nullptr},
        {TF1::BoxCabinet,
         TF1::PageInPendCab,
         " Double-click email to open",
         {"in new", "filed", "pending", "in old"},
         "Cabinet",
         f1->PopCABINET},
        {TF1::BoxCalendar,
         TF1::PageCalendar,
         " Double-click a slot on the right to create/edit an event",
         {},
         nullptr,
         nullptr},
        {TF1::BoxTodo, TF1::PageTodo, " Double-click a task to edit it", {}, nullptr, nullptr},
        {TF1::BoxIn, TF1::PageInPendCab, " Double-click email to open", {"in new", "in old"}, "In Box", f1->PopINBOX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(f1->headerSections[c.box]->text().toStdString());
        click(c.box);
        EXPECT_EQ(f1->selectedBox(), c.box);
        EXPECT_EQ(f1->currentPage(), c.page);
        EXPECT_EQ(f1->statusText(), c.status);
        if (c.title) {
            EXPECT_EQ(listed(f1->emailsModel, kSubjectColumn), c.subjects);
            EXPECT_EQ(f1->OvcLabel4->text(), c.title);
            EXPECT_EQ(f1->OvcDbTable2->popupMenu(), c.menu);
            EXPECT_EQ(f1->ButtonDOWNLOAD->isVisible(), c.box == TF1::BoxIn);
            EXPECT_EQ(f1->ButtonFILTER->isVisible(), c.box == TF1::BoxCabinet);
            EXPECT_TRUE(f1->OvcDbTable2->hasFocus());
        }
    }
    // The to-do page puts the list on emrec order; a box click puts it back.
    click(TF1::BoxTodo);
    EXPECT_EQ(dd->EMemails->indexName(), "emrec");
    click(TF1::BoxPending);
    EXPECT_EQ(dd->EMemails->indexName(), "box");
    EXPECT_EQ(dd->EMemails->recordCount(), 1);
}

TEST_F(MainWindowTest, SearchResultStandsInForTheCabinetUntilShowAll)
{
    addEmail("2026-01-01 09:00:00", 1, "a");
    f1->FilterActive = true;  // a search has run
    click(TF1::BoxIn);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    click(TF1::BoxCabinet);
    EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);
    EXPECT_EQ(dd->EMemails->indexName(), "date");  // the view is still set
    f1->OvcButtonHeader1NoClick();
    EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);
    f1->FilterActive = false;  // "SHOW ALL"
    f1->OvcButtonHeader1DOIT(TF1::BoxCabinet);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
}

TEST_F(MainWindowTest, EscOnTheOpenMessageReturnsToTheListWhereItWas)
{
    for (int i = 1; i <= 5; ++i) addEmail("2026-01-0" + std::to_string(i) + " 09:00:00", 2, "m" + std::to_string(i));
    click(TF1::BoxPending);
    f1->OvcDbTable2->selectRow(2);
    int64_t row = dd->EMemails->rowId();
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "m3");
    // A message is on display.
    f1->OvcNotebook1->setCurrentIndex(TF1::PageEmailView);
    f1->topBar->setEnabled(false);
    f1->SetStatusBarText(99);
    EXPECT_EQ(f1->statusText(), "");
    QTest::keyClick(f1->OvcNotebook1->currentWidget(), Qt::Key_Escape);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    EXPECT_EQ(f1->statusText(), " Double-click email to open");
    EXPECT_EQ(dd->EMemails->rowId(), row);
    EXPECT_EQ(f1->OvcDbTable2->currentIndex().row(), 2);
    EXPECT_TRUE(f1->topBar->isEnabled());
    // Esc elsewhere does nothing at window level.
    QTest::keyClick(f1->OvcDbTable2, Qt::Key_Escape);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
}

TEST_F(MainWindowTest, RightClickMakesTheRowUnderThePointerCurrent)
{
    for (int i = 1; i <= 4; ++i) addEmail("2026-01-0" + std::to_string(i) + " 09:00:00", 1, "m" + std::to_string(i));
    click(TF1::BoxIn);
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "m4");  // first row, newest
    QTableView *grid = f1->OvcDbTable2;
    QRect r = grid->visualRect(grid->model()->index(2, 3));
    QTest::mousePress(grid->viewport(), Qt::RightButton, {}, r.center());
    QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, r.center());
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "m2");
}

TEST_F(MainWindowTest, SwitchingBoxesSavesATodoInEdit)
{
    dd->TODO1->insert();
    dd->TODO1->setField("TASK", "write report");
    click(TF1::BoxCabinet);
    EXPECT_EQ(dd->TODO1->state(), Cursor::State::Browse);
    EXPECT_EQ(dd->TODO1->recordCount(), 1);
}

TEST_F(MainWindowTest, BusyIndicator)
{
    f1->BusyON();
    EXPECT_TRUE(f1->VrScanner1->isVisible());
    EXPECT_TRUE(f1->VrScanner1->running());
    EXPECT_EQ(f1->VrScanner1->position(), 0);
    EXPECT_EQ(f1->LabelBUSY->text(), "WORKING");
    EXPECT_TRUE(f1->LabelBUSY->isVisible());
    f1->BusyOFF();
    EXPECT_FALSE(f1->VrScanner1->isVisible());
    EXPECT_FALSE(f1->VrScanner1->running());
    EXPECT_FALSE(f1->LabelBUSY->isVisible());
}

TEST_F(MainWindowTest, HelpWithoutItsFileSaysSo)
{
    dialogs.message("Error: Help file is missing.");
    menuItem(f1->toolsMenu(), "Help")->trigger();
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(MainWindowTest, MenusCarryTheirItems)
{
    EXPECT_EQ(menuItems(f1->toolsMenu()), (QStringList{"Address Book", "Email Accounts", "Browse Files", "Configure",
                                                       "BackUp", "Maintenance", "-", "Help", "Web Site", "About"}));
    // Items whose windows come later are there but disabled.
    for (const char *later : {"Address Book", "Browse Files", "BackUp", "Maintenance"})
        EXPECT_FALSE(menuItem(f1->toolsMenu(), later)->isEnabled()) << later;
    EXPECT_EQ(menuItems(f1->PopPRESORT), (QStringList{"Move email to IN BOX", "Delete email", "View Raw Message"}));
    EXPECT_EQ(menuItems(f1->PopOUT), QStringList{"Cancel and Delete this email"});
    EXPECT_EQ(f1->OvcNotebook1->count(), 7);
}

TEST_F(MainWindowTest, SizeLimitsHoldWhenNotMaximised)
{
    f1->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(f1->minimumSize(), QSize(800, 550));
    EXPECT_EQ(f1->maximumSize(), QSize(1032, 776));
}

TEST_F(MainWindowTest, CalendarMovesToTodayOnlyWhenAsked)
{
    const QDate shown(2020, 1, 15);
    for (auto [setting, expected] : {std::pair{"NO", shown}, {"YES", QDate::currentDate()}}) {
        SCOPED_TRACE(setting);
        ASSERT_TRUE(dd->Config->findKey({"AUTOTODAY"}));
        dd->Config->edit();
        dd->Config->setField("Value", setting);
        dd->Config->post();
        f1->monthView->setSelectedDate(shown);
        click(TF1::BoxCalendar);
        EXPECT_EQ(f1->monthView->selectedDate(), expected);
        EXPECT_EQ(f1->dayView->width(), f1->OvcNotebook1->width() / 2);
    }
}

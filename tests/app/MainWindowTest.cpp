// The main window's box navigation, status texts, keys and menus.
#include "AppFixture.h"
#include "support/Menus.h"

#include "ui/DbGrid.h"
#include "ui/VrScanner.h"
#include "ui/main/BusyIndicator.h"
#include "ui/calendar/DayView.h"
#include "ui/calendar/MonthView.h"
#include "ui/main/CalendarPage.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/OutPage.h"
#include "ui/main/PreSortPage.h"
#include "ui/main/SqlPage.h"
#include "ui/main/TodoPage.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>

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
        startShown();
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
    void click(int box) { QTest::mouseClick(f1->headerSection(box), Qt::LeftButton); }
    QStringList listed(QAbstractItemModel *m, int column)
    {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
        return out;
    }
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
        {TF1::BoxIn,
         TF1::PageInPendCab,
         " Double-click email to open",
         {"in new", "in old"},
         "In Box",
         f1->emailsPage().inBoxMenu()},
        {TF1::BoxPending,
         TF1::PageInPendCab,
         " Double-click email to open",
         {"pending"},
         "Pending",
         f1->emailsPage().pendingMenu()},
        {TF1::BoxOut, TF1::PageOut, " Right-click email to Delete", {}, nullptr, nullptr},
        {TF1::BoxCabinet,
         TF1::PageInPendCab,
         " Double-click email to open",
         {"in new", "filed", "pending", "in old"},
         "Cabinet",
         f1->emailsPage().cabinetMenu()},
        {TF1::BoxCalendar,
         TF1::PageCalendar,
         " Double-click a slot on the right to create/edit an event",
         {},
         nullptr,
         nullptr},
        {TF1::BoxTodo, TF1::PageTodo, " Double-click a task to edit it", {}, nullptr, nullptr},
        {TF1::BoxIn,
         TF1::PageInPendCab,
         " Double-click email to open",
         {"in new", "in old"},
         "In Box",
         f1->emailsPage().inBoxMenu()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(f1->headerSection(c.box)->text().toStdString());
        click(c.box);
        EXPECT_EQ(f1->selectedBox(), c.box);
        EXPECT_EQ(f1->currentPage(), c.page);
        EXPECT_EQ(f1->statusText(), c.status);
        if (c.title) {
            EmailsPage &page = f1->emailsPage();
            EXPECT_EQ(listed(page.model(), kSubjectColumn), c.subjects);
            EXPECT_EQ(page.title()->text(), c.title);
            EXPECT_EQ(page.grid()->popupMenu(), c.menu);
            EXPECT_EQ(page.downloadButton()->isVisible(), c.box == TF1::BoxIn);
            EXPECT_EQ(page.downloadOneButton()->isVisible(), c.box == TF1::BoxIn);
            EXPECT_EQ(page.filterButton()->isVisible(), c.box == TF1::BoxCabinet);
            EXPECT_TRUE(page.grid()->hasFocus());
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
    DbGrid *grid = f1->emailsPage().grid();
    grid->selectRow(2);
    int64_t row = dd->EMemails->rowId();
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "m3");
    // A message is on display.
    f1->notebook()->setCurrentIndex(TF1::PageEmailView);
    f1->topBar()->setEnabled(false);
    f1->SetStatusBarText(TF1::Status::None);
    EXPECT_EQ(f1->statusText(), "");
    QTest::keyClick(f1->notebook()->currentWidget(), Qt::Key_Escape);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    EXPECT_EQ(f1->statusText(), " Double-click email to open");
    EXPECT_EQ(dd->EMemails->rowId(), row);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_TRUE(f1->topBar()->isEnabled());
    // Esc elsewhere does nothing at window level.
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
}

TEST_F(MainWindowTest, RightClickMakesTheRowUnderThePointerCurrent)
{
    for (int i = 1; i <= 4; ++i) addEmail("2026-01-0" + std::to_string(i) + " 09:00:00", 1, "m" + std::to_string(i));
    click(TF1::BoxIn);
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "m4");  // first row, newest
    QTableView *grid = f1->emailsPage().grid();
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
    VrScanner *leds = f1->busy()->leds();
    QLabel *label = f1->busy()->label();
    f1->BusyON();
    EXPECT_TRUE(leds->isVisible());
    EXPECT_TRUE(leds->running());
    EXPECT_EQ(leds->position(), 0);
    EXPECT_EQ(label->text(), "WORKING");
    EXPECT_TRUE(label->isVisible());
    f1->BusyOFF();
    EXPECT_FALSE(leds->isVisible());
    EXPECT_FALSE(leds->running());
    EXPECT_FALSE(label->isVisible());
}

TEST_F(MainWindowTest, HelpWithoutItsFileSaysSo)
{
    dialogs.message("Error: Help file is missing.");
    menuItem(f1->toolsMenu(), "Help")->trigger();
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(MainWindowTest, MenusCarryTheirItems)
{
    EXPECT_EQ(menuItems(f1->toolsMenu()),
              (QStringList{"Address Book", "Email Accounts", "Browse Files", "Configure", "BackUp", "Maintenance", "-",
                           "Import Mail...", "Import Mail Folder...", "Import Contacts...", "Export Mail...",
                           "Export Contacts...", "-", "Help", "Web Site", "About"}));
    for (QAction *item : f1->toolsMenu()->actions()) EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
    const QStringList listMenu{"Export message as Text file",
                               "-",
                               "Attach email to Existing To-Do Item",
                               "Attach email to New To-Do Item",
                               "-",
                               "Delete email attachments",
                               "Delete email"};
    struct Row {
        const char *menu;
        QMenu *shown;
        QStringList items;
    } rows[] = {
        {"PopPRESORT", f1->preSortPage().menu(), {"Move email to IN BOX", "Delete email", "View Raw Message"}},
        {"PopINBOX",
         f1->emailsPage().inBoxMenu(),
         {"Move email directly to PENDING", "Move email directly to CABINET", "-",
          "Attach email to Existing To-Do Item", "Attach email to New To-Do Item", "-", "Delete email"}},
        {"PopPENDING", f1->emailsPage().pendingMenu(), QStringList{"Move email directly to CABINET"} + listMenu},
        {"PopCABINET", f1->emailsPage().cabinetMenu(), listMenu},
        {"PopOUT", f1->outPage().menu(), {"Cancel and Delete this email"}},
        {"PopFILTER", f1->sqlPage().menu(), listMenu},
        {"PopEMAIL",
         f1->emailViewPage().emailMenu(),
         {"Print", "Copy selection to Clipboard", "Export Embedded Images", "Re-Display"}},
        {"PopEMCLOSE",
         f1->emailViewPage().closeMenu(),
         {"Close To Pending (to continue conversation)", "Close To Cabinet (for finished conversation)"}},
    };
    for (const auto &r : rows) EXPECT_EQ(menuItems(r.shown), r.items) << r.menu;
    EXPECT_EQ(f1->preSortPage().grid()->popupMenu(), f1->preSortPage().menu());
    EXPECT_EQ(f1->outPage().grid()->popupMenu(), f1->outPage().menu());
    EXPECT_EQ(f1->sqlPage().grid()->popupMenu(), f1->sqlPage().menu());
}

TEST_F(MainWindowTest, EachPageInItsPlace)
{
    struct Row {
        int page;
        QWidget *widget;
        const char *name;
    } rows[] = {
        {TF1::PagePreSort, &f1->preSortPage(), "PreSort"},
        {TF1::PageInPendCab, &f1->emailsPage(), "InPendCab"},
        {TF1::PageOut, &f1->outPage(), "Out"},
        {TF1::PageEmailView, &f1->emailViewPage(), "EmailView"},
        {TF1::PageSQLView, &f1->sqlPage(), "SQLView"},
        {TF1::PageCalendar, &f1->calendarPage(), "Calendar"},
        {TF1::PageTodo, &f1->todoPage(), "TODO"},
    };
    EXPECT_EQ(f1->notebook()->count(), 7);
    for (const auto &r : rows) {
        EXPECT_EQ(f1->notebook()->widget(r.page), r.widget) << r.name;
        EXPECT_EQ(r.widget->objectName(), r.name);
    }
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
        CalendarPage &page = f1->calendarPage();
        page.monthView()->setDate(shown);
        click(TF1::BoxCalendar);
        EXPECT_EQ(page.monthView()->date(), expected);
        EXPECT_EQ(page.dayView()->width(), f1->notebook()->width() / 2);
    }
}

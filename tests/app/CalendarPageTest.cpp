// The calendar page in the running program: the time division at start-up,
// "Go To TODAY" and AUTOTODAY, the views joined, events made and deleted
// through the dialog, renamed categories, edits kept at shutdown, alarms on a
// fixed clock, and import and export from the title bar.
#include "AppFixture.h"

#include "calendar/Calendar.h"
#include "calendar/ICalendar.h"
#include "store/Names.h"
#include "text/Clock.h"
#include "ui/calendar/CalendarLook.h"
#include "ui/calendar/DayView.h"
#include "ui/calendar/MonthView.h"
#include "ui/calendar/TREMINDER.h"
#include "ui/dialogs/TCONFIGDLG.h"
#include "ui/dialogs/TEVENTDLG.h"
#include "ui/main/CalendarPage.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

#include <fstream>

namespace wm::test {

using namespace wm::cal;

namespace {

Minutes at(int y, int mo, int d, int h = 0, int mi = 0) { return minutesOf(dayOf(y, mo, d), h, mi); }

class RecordingPlayer : public AlarmPlayer {
public:
    explicit RecordingPlayer(QStringList &played) : played_(played) {}
    void play(const QString &path) override { played_ << path; }

private:
    QStringList &played_;
};

}  // namespace

class CalendarPageTest : public AppTest {
protected:
    // Wednesday 10 March 2027, 09:00, an hour east of Greenwich.
    FixedClock clock = FixedClock::atLocal(2027, 3, 10, 9, 0, 0, 60);
    ClockOverride useClock{clock};

    CalendarPage &page() { return program->F1->calendarPage(); }
    CalendarStore &store() { return *program->DD->VpFF2DataStore1; }
    void showCalendar()
    {
        program->F1->resize(1000, 700);
        program->F1->show();
        program->F1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(program->F1.get()));
        program->F1->OvcButtonHeader1Click(TF1::BoxCalendar);
    }
    CalEvent saved(const char *what, Minutes start, Minutes length, Repeat r = Repeat::None)
    {
        CalEvent e;
        e.description = what;
        e.timing = {start, start + length, r, kNoEnd};
        store().save(e);
        return e;
    }
};

TEST_F(CalendarPageTest, TheTimeDivisionFollowsTheSettingAtEachStart)
{
    struct Row {
        const char *setting, *shown;
        int rows;
    } rows[] = {
        {"10 mins", "10 mins", 144}, {"5 mins", "5 mins", 288}, {"20 mins", "20 mins", 72},
        {"", "30 mins", 48},         {"10mins", "30 mins", 48}, {"10 Mins", "30 mins", 48},
    };
    for (const auto &r : rows) {
        setConfig(setting::TIMEDIV, r.setting);
        start();
        EXPECT_EQ(page().minutesList()->currentText(), r.shown) << r.setting;
        EXPECT_EQ(page().dayView()->rowCount(), r.rows) << r.setting;
        program.reset();
    }
}

TEST_F(CalendarPageTest, ChoosingADivisionChangesTheRowsAtOnceAndOnlyForThisRun)
{
    setConfig(setting::TIMEDIV, "10 mins");
    start();
    showCalendar();
    QComboBox *combo = page().minutesList();
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    EXPECT_EQ(page().dayView()->rowCount(), 288);
    EXPECT_EQ(page().dayView()->granularity(), 5);
    EXPECT_TRUE(page().dayView()->rows()->hasFocus());
    EXPECT_EQ(program->DD->CONFIGread(setting::TIMEDIV), "10 mins");
    program.reset();
    start();
    EXPECT_EQ(page().dayView()->granularity(), 10);
}

TEST_F(CalendarPageTest, SelectingTheCalendarBoxFollowsAutoToday)
{
    for (const char *autoToday : {"YES", "NO"}) {
        setConfig(setting::AUTOTODAY, autoToday);
        start();
        showCalendar();
        EXPECT_EQ(program->F1->currentPage(), TF1::PageCalendar);
        EXPECT_EQ(program->F1->statusText(), " Double-click a slot on the right to create/edit an event");
        EXPECT_TRUE(page().monthView()->hasFocus());
        EXPECT_EQ(page().dayView()->width(), page().monthView()->parentWidget()->width() / 2);
        EXPECT_EQ(page().monthView()->date(), QDate(2027, 3, 10));
        page().monthView()->setDate(QDate(2027, 6, 1));
        program->F1->OvcButtonHeader1Click(TF1::BoxIn);
        program->F1->OvcButtonHeader1Click(TF1::BoxCalendar);
        EXPECT_EQ(page().monthView()->date(), std::string(autoToday) == "YES" ? QDate(2027, 3, 10) : QDate(2027, 6, 1))
            << autoToday;
        page().todayButton()->click();
        EXPECT_EQ(page().monthView()->date(), QDate(2027, 3, 10));
        EXPECT_EQ(page().dayView()->date(), QDate(2027, 3, 10));
        program.reset();
    }
}

TEST_F(CalendarPageTest, TheViewsShowOneDateAndTheirHeadings)
{
    start();
    showCalendar();
    MonthView *month = page().monthView();
    DayView *day = page().dayView();
    EXPECT_EQ(month->heading(), "March 2027");
    EXPECT_EQ(day->heading(), "Wed, Mar 10, 2027");
    EXPECT_EQ(month->firstShown(), QDate(2027, 3, 1));  // weeks start on Monday
    QTest::keyClick(month, Qt::Key_Right);
    EXPECT_EQ(day->date(), QDate(2027, 3, 11));
    QTest::keyClick(month, Qt::Key_Down);
    EXPECT_EQ(day->date(), QDate(2027, 3, 18));
    QTest::keyClick(month, Qt::Key_PageDown);
    EXPECT_EQ(month->heading(), "April 2027");
    day->setDate(QDate(2027, 5, 31));
    EXPECT_EQ(month->date(), QDate(2027, 5, 31));
    // Scrolled to 08:00 at first.
    EXPECT_EQ(day->topTime(), 8 * 60);

    // A monthly event on the 31st and a yearly one on 29 February.
    CalEvent rent = saved("Rent", at(2027, 1, 31, 9), 30, Repeat::MonthlyByDate);
    saved("Leap day party", at(2024, 2, 29, 19), 120, Repeat::Yearly);
    EXPECT_EQ(month->eventsOn(QDate(2027, 5, 31)), QStringList{"Rent"});
    EXPECT_TRUE(month->isBold(QDate(2027, 5, 31)));
    EXPECT_FALSE(month->isBold(QDate(2027, 5, 30)));
    month->setDate(QDate(2027, 4, 15));
    EXPECT_TRUE(month->eventsOn(QDate(2027, 4, 30)).isEmpty());
    month->setDate(QDate(2028, 2, 1));
    EXPECT_EQ(month->eventsOn(QDate(2028, 2, 29)), QStringList{"Leap day party"});
    ASSERT_GT(rent.id, 0);
}

TEST_F(CalendarPageTest, ADoubleClickOnASlotMakesAnEventAndOneOnTheEventDeletesIt)
{
    setConfig(setting::TIMEDIV, "10 mins");
    start();
    showCalendar();
    DaySlots *grid = page().dayView()->rows();
    page().dayView()->scrollToTime(8 * 60);
    dialogs.modal("EVENTDLG", [this](QDialog &) {
        TEVENTDLG &dlg = *page().eventDialog();
        EXPECT_EQ(dlg.TimeSTART->time(), QTime(10, 0));
        EXPECT_EQ(dlg.TimeEND->time(), QTime(10, 10));
        EXPECT_FALSE(dlg.ButtonDELETE->isVisibleTo(&dlg));
        dlg.EditDESCRIPTION->setText("Call the bank");
        dlg.ComboCATEGORY->setCurrentIndex(4);
        dlg.ButtonOK->click();
    });
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(200, grid->yOf(10 * 60) + 2));
    ASSERT_EQ(store().allEvents().size(), 1u);
    CalEvent e = store().allEvents()[0];
    EXPECT_EQ(e.timing.start, at(2027, 3, 10, 10, 0));
    EXPECT_EQ(e.category, 4);
    EXPECT_EQ(page().monthView()->eventsOn(QDate(2027, 3, 10)), QStringList{"Call the bank"});
    EXPECT_EQ(grid->eventAt(QPoint(200, grid->yOf(10 * 60) + 2)), e.id);

    // Faults are told and nothing is stored; then the event is deleted.
    dialogs
        .modal("EVENTDLG",
               [this](QDialog &) {
                   TEVENTDLG &dlg = *page().eventDialog();
                   EXPECT_TRUE(dlg.ButtonDELETE->isVisibleTo(&dlg));
                   dlg.EditDESCRIPTION->clear();
                   dlg.ButtonOK->click();
                   dlg.EditDESCRIPTION->setText("Call the bank");
                   dlg.TimeEND->setTime(QTime(9, 0));
                   dlg.ButtonOK->click();
                   dlg.ButtonDELETE->click();
               })
        .message("Error:  please enter a description.")
        .message("Error:  the event must end after it starts.")
        .question("Delete this event and every repeat of it?", true, "DELETE EVENT");
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(200, grid->yOf(10 * 60) + 2));
    EXPECT_TRUE(store().allEvents().empty());
    EXPECT_TRUE(page().monthView()->eventsOn(QDate(2027, 3, 10)).isEmpty());
}

TEST_F(CalendarPageTest, ARenamedCategoryShowsInTheEventDialogAtOnce)
{
    start();
    dialogs
        .modal("CONFIGDLG",
               [this](QDialog &) {
                   program->CONFIGDLG->setItemValue(TCONFIGDLG::kFirstCategoryItem + 3, "Family");
                   program->CONFIGDLG->ButtonSAVE->click();
               })
        .message("Some changes may not appear until program is re-started.")
        .modal("EVENTDLG", [this](QDialog &) {
            EXPECT_EQ(page().eventDialog()->ComboCATEGORY->itemText(3), "Family");
            EXPECT_EQ(page().eventDialog()->ComboCATEGORY->itemText(2), "Category 2");
            page().eventDialog()->ButtonCANCEL->click();
        });
    program->F1->ProgramConfig1Click();
    page().NewEvent(QDateTime(QDate(2027, 3, 10), QTime(9, 0)), 30);
    EXPECT_TRUE(store().allEvents().empty());
}

TEST_F(CalendarPageTest, AnEventBeingEditedWhenTheProgramClosesIsThereAfterTheNextStart)
{
    start();
    showCalendar();
    dialogs.modal("EVENTDLG", [this](QDialog &) {
        page().eventDialog()->EditDESCRIPTION->setText("Budget review");
        program->F1->close();  // the window closes under the open dialog
    });
    page().NewEvent(QDateTime(QDate(2027, 3, 12), QTime(14, 0)), 30);
    EXPECT_FALSE(store().connected()) << "shutdown disconnected the calendar";
    program.reset();
    start();
    auto events = store().allEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].description, "Budget review");
    EXPECT_EQ(events[0].timing.start, at(2027, 3, 12, 14, 0));
}

TEST_F(CalendarPageTest, AnAlarmRingsAtItsTimeWhateverPageShows)
{
    start();
    QStringList played;
    TREMINDER &reminder = *page().reminder();
    reminder.setPlayer(std::make_unique<RecordingPlayer>(played));
    CalEvent e;
    e.description = "Dentist";
    e.timing = {at(2027, 3, 10, 10, 0), at(2027, 3, 10, 10, 30), Repeat::None, kNoEnd};
    e.alarmSet = true;
    e.alarmAdvance = 15;
    store().save(e);
    CalEvent own = e;
    own.id = 0;
    own.description = "Train";
    own.timing.start += 120, own.timing.end += 120;
    own.alarmSound = "SNDwhip.wav";
    store().save(own);
    program->F1->OvcButtonHeader1Click(TF1::BoxIn);

    EXPECT_TRUE(reminder.running());
    clock.set(clock.now() + std::chrono::minutes(44));  // 09:44
    reminder.check();
    EXPECT_FALSE(reminder.isVisible());
    clock.advance(std::chrono::minutes(1));  // 09:45
    reminder.check();
    ASSERT_TRUE(reminder.isVisible());
    ASSERT_EQ(reminder.reminders().size(), 1u);
    EXPECT_FALSE(reminder.reminders()[0].missed);
    EXPECT_EQ(reminder.LabelWHAT->text(), "Dentist");
    EXPECT_EQ(reminder.LabelWHEN->text(), "Wed, Mar 10, 2027 10:00 - 10:30");
    EXPECT_EQ(played, QStringList{QString::fromStdString(program->DD->DataFolder + "SNDcuckooclock.wav")});

    reminder.ButtonSNOOZE->click();  // five minutes
    EXPECT_FALSE(reminder.isVisible());
    clock.advance(std::chrono::minutes(5));
    reminder.check();
    ASSERT_TRUE(reminder.isVisible());
    reminder.ButtonDISMISS->click();
    EXPECT_FALSE(reminder.isVisible());

    clock.set(clock.now() + std::chrono::minutes(120));  // 11:50: the train's own sound
    reminder.check();
    ASSERT_EQ(reminder.reminders().size(), 1u);
    EXPECT_EQ(played.back(), QString::fromStdString(program->DD->DataFolder + "SNDwhip.wav"));
    reminder.ButtonDISMISSALL->click();
    EXPECT_FALSE(reminder.isVisible());
}

TEST_F(CalendarPageTest, AnAlarmMissedWhileClosedShowsOnceAtTheNextStart)
{
    start();
    CalEvent e;
    e.description = "Pay the rent";
    e.timing = {at(2027, 3, 10, 12, 0), at(2027, 3, 10, 12, 30), Repeat::None, kNoEnd};
    e.alarmSet = true;
    e.alarmAdvance = 60;
    store().save(e);
    program.reset();

    clock.set(clock.now() + std::chrono::hours(30));
    start();
    TREMINDER &reminder = *page().reminder();
    ASSERT_TRUE(reminder.isVisible());
    ASSERT_EQ(reminder.reminders().size(), 1u);
    EXPECT_TRUE(reminder.reminders()[0].missed);
    EXPECT_TRUE(reminder.LabelWHEN->text().startsWith("Missed while the program was closed: Wed, Mar 10, 2027 12:00"));
    program.reset();

    start();
    EXPECT_FALSE(page().reminder()->isVisible());
    EXPECT_TRUE(page().reminder()->reminders().empty());
}

TEST_F(CalendarPageTest, ExportAndImportFromTheTitleBar)
{
    start();
    saved("Gym", at(2027, 3, 8, 18), 60, Repeat::Weekly);
    saved("Dentist", at(2027, 3, 9, 10), 30);
    const QString file = QString::fromStdString(folder + "/out.ics");
    dialogs.saveFile(file).message("2 events exported.");
    page().exportButton()->click();
    EXPECT_EQ(dialogs.lastFileName, "Calendar.ics");

    dialogs.openFile(file).message("0 of 2 events imported. 2 were in the calendar already.");
    page().importButton()->click();

    const std::string bad = folder + "/bad.ics";
    std::ofstream(bad) << "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:half\r\n";
    dialogs.openFile(QString::fromStdString(bad))
        .message("Error:  the file is not a complete iCalendar file; nothing was imported.");
    page().importButton()->click();
    EXPECT_EQ(store().allEvents().size(), 2u);

    // Into an empty diary.
    for (const auto &e : store().allEvents()) store().remove(e.id);
    dialogs.openFile(file).message("2 of 2 events imported.");
    page().importButton()->click();
    EXPECT_EQ(page().monthView()->eventsOn(QDate(2027, 3, 15)), QStringList{"Gym"});
}

TEST_F(CalendarPageTest, AHostileFileIsRefusedAndTheCalendarStaysAsItWas)
{
    start();
    saved("Gym", at(2027, 3, 8, 18), 60);
    const std::string nested = folder + "/nested.ics";
    {
        std::ofstream out(nested, std::ios::binary);
        out << "BEGIN:VCALENDAR\r\n";
        for (int i = 0; i < 300000; ++i) out << "BEGIN:VEVENT\r\n";
    }
    dialogs.openFile(QString::fromStdString(nested))
        .message("Error:  the file's parts are nested more than 100 deep; nothing was imported.");
    page().importButton()->click();
    ASSERT_EQ(store().allEvents().size(), 1u);
    EXPECT_EQ(page().monthView()->eventsOn(QDate(2027, 3, 8)), QStringList{"Gym"});
}

TEST_F(CalendarPageTest, WithoutTheCalendarStoreTheViewsStayEmpty)
{
    std::filesystem::remove(folder + "/Data/" + CalendarStore::kFileName);
    start();
    showCalendar();
    EXPECT_TRUE(store().connected());
    EXPECT_FALSE(store().hasTables());
    EXPECT_FALSE(std::filesystem::exists(folder + "/Data/" + CalendarStore::kFileName));
    EXPECT_TRUE(page().monthView()->eventsOn(QDate(2027, 3, 10)).isEmpty());
    dialogs
        .modal("EVENTDLG",
               [this](QDialog &) {
                   page().eventDialog()->EditDESCRIPTION->setText("Nowhere to go");
                   page().eventDialog()->ButtonOK->click();
                   page().eventDialog()->ButtonCANCEL->click();
               })
        .message(QString::fromStdString("Error:  The calendar store in " + program->DD->DataFolder +
                                        " has no tables: it takes no events until the installer has laid it down."));
    page().NewEvent(QDateTime(QDate(2027, 3, 10), QTime(9, 0)), 30);
}

TEST_F(CalendarPageTest, ADamagedCalendarStoreIsToldAndTheMailStoreOpensAllTheSame)
{
    const std::string file = folder + "/Data/" + CalendarStore::kFileName;
    std::ofstream(file, std::ios::trunc) << "this is no database, just text that is long enough to be read as one";
    dialogs.message(QString::fromStdString("Cannot open the calendar store " + file + ": file is not a database"));
    start();
    EXPECT_TRUE(program->storeOpened());
    EXPECT_FALSE(store().hasTables());
    EXPECT_EQ(program->F1->currentPage(), TF1::PageInPendCab);
}

}  // namespace wm::test

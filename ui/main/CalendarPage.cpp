#include "ui/main/CalendarPage.h"

#include "calendar/ICalendar.h"
#include "store/Names.h"
#include "ui/StartFolder.h"
#include "ui/Today.h"
#include "ui/calendar/CalendarLook.h"
#include "ui/calendar/DayView.h"
#include "ui/calendar/MonthView.h"
#include "ui/calendar/TREMINDER.h"
#include "ui/dialogs/TEVENTDLG.h"
#include "ui/main/TF1.h"
#include "ui/Guard.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <future>

namespace wm {

namespace {

const QStringList kDivisions{"5 mins", "10 mins", "15 mins", "20 mins", "30 mins"};
constexpr int kDivisionMinutes[] = {5, 10, 15, 20, 30};

}  // namespace

CalendarPage::CalendarPage(TF1 &f1, QWidget *parent) : TitledPage("Calendar", parent), F1(f1)
{
    setObjectName("Calendar");
    ButtonTODAY = new QPushButton("Go To TODAY");
    ComboMINS = new QComboBox;
    ComboMINS->setObjectName("ComboMINS");
    ComboMINS->addItems(kDivisions);
    ComboMINS->setCurrentIndex(4);
    ButtonIMPORT = new QPushButton("Import");
    ButtonIMPORT->setToolTip("Bring events in from an iCalendar (.ics) file");
    ButtonEXPORT = new QPushButton("Export");
    ButtonEXPORT->setToolTip("Write every event to an iCalendar (.ics) file");
    buttonBar()->addWidget(ButtonTODAY);
    buttonBar()->addWidget(ComboMINS);
    buttonBar()->addSpacing(24);
    buttonBar()->addWidget(ButtonIMPORT);
    buttonBar()->addWidget(ButtonEXPORT);

    panel_ = new QWidget;
    auto *lay = new QHBoxLayout(panel_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    VpMonthView1 = new MonthView(store());
    VpDayView1 = new DayView(store());
    lay->addWidget(VpMonthView1, 1);
    lay->addWidget(VpDayView1);
    body()->addWidget(panel_, 1);

    VpControlLink1 = new ControlLink(this);
    VpControlLink1->setDate(VpMonthView1->date());
    connect(VpMonthView1, &MonthView::dateChanged, VpControlLink1, &ControlLink::setDate);
    connect(VpDayView1, &DayView::dateChanged, VpControlLink1, &ControlLink::setDate);
    connect(VpControlLink1, &ControlLink::dateChanged, this, [this](const QDate &d) {
        VpMonthView1->setDate(d);
        VpDayView1->setDate(d);
    });
    connect(VpMonthView1, &MonthView::dayActivated, this, [this] { VpDayView1->setFocus(); });

    EVENTDLG = new TEVENTDLG(store(), F1.Dialogs, this);
    REMINDER = new TREMINDER(store(), &F1);

    const GuardedSlots handled(F1.edge(), this);
    connect(ButtonTODAY, &QPushButton::clicked, this, handled([this] { ButtonTODAYClick(); }));
    connect(ComboMINS, &QComboBox::activated, this, handled([this] { ComboMINSChange(); }));
    connect(ButtonIMPORT, &QPushButton::clicked, this, handled([this] { ButtonIMPORTClick(); }));
    connect(ButtonEXPORT, &QPushButton::clicked, this, handled([this] { ButtonEXPORTClick(); }));
    connect(VpDayView1, &DayView::slotActivated, this,
            [this](const QDateTime &start, int minutes) { F1.guarded([&] { NewEvent(start, minutes); }); });
    connect(VpDayView1, &DayView::eventActivated, this, [this](int64_t id) { F1.guarded([&] { EditEvent(id); }); });
    connect(VpDayView1, &DayView::eventDeleteAsked, this, [this](int64_t id) { F1.guarded([&] { DeleteEvent(id); }); });
}

CalendarPage::~CalendarPage() = default;

cal::CalendarStore &CalendarPage::store() const { return *F1.DD.VpFF2DataStore1; }

void CalendarPage::fitDayView() { VpDayView1->setFixedWidth(panel_->width() / 2); }

void CalendarPage::resizeEvent(QResizeEvent *e)
{
    TitledPage::resizeEvent(e);
    fitDayView();
}

void CalendarPage::goToToday() { VpMonthView1->setDate(today()); }

void CalendarPage::SetTimeDivision()
{
    ComboMINS->setCurrentIndex(4);
    const int i = kDivisions.indexOf(QString::fromStdString(F1.DD.CONFIGread(setting::TIMEDIV)));
    if (i < 0) return;
    ComboMINS->setCurrentIndex(i);
    VpDayView1->setGranularity(kDivisionMinutes[i]);
}

void CalendarPage::ComboMINSChange()
{
    const int i = ComboMINS->currentIndex();
    if (i >= 0 && i < int(kDivisions.size())) VpDayView1->setGranularity(kDivisionMinutes[i]);
    VpDayView1->setFocus();
}

void CalendarPage::refreshViews()
{
    VpMonthView1->update();
    VpDayView1->refresh();
}

void CalendarPage::runEventDialog(const cal::CalEvent &e)
{
    EVENTDLG->SetUp(e);
    centreOnScreen(*EVENTDLG);
    editing_ = true;
    F1.Dialogs.showModal(*EVENTDLG);
    editing_ = false;
    if (EVENTDLG->Tag != TEVENTDLG::Unchanged) refreshViews();
}

void CalendarPage::NewEvent(const QDateTime &start, int minutes)
{
    cal::CalEvent e;
    e.timing.start = cal::minutesOf(dayOfDate(start.date()), start.time().hour(), start.time().minute());
    e.timing.end = e.timing.start + std::max(minutes, 5);
    runEventDialog(e);
}

void CalendarPage::EditEvent(int64_t id)
{
    if (auto e = store().find(id)) runEventDialog(*e);
}

void CalendarPage::DeleteEvent(int64_t id)
{
    if (!store().find(id)) return;
    if (!F1.Dialogs.question("DELETE EVENT", "Delete this event and every repeat of it?")) return;
    store().remove(id);
    refreshViews();
}

void CalendarPage::PostEdits()
{
    REMINDER->stop();
    if (!editing_) return;
    // What was typed is kept when it makes an event; the dialog goes either way.
    if (!EVENTDLG->ButtonOKClick()) EVENTDLG->reject();
    editing_ = false;
}

void CalendarPage::startAlarms() { REMINDER->start(); }

void CalendarPage::ButtonIMPORTClick()
{
    const QString file = F1.Dialogs.openFile("Import Calendar", startFolder(F1.LastSaveFolder),
                                             "iCalendar files (*.ics);;All files (*)");
    if (file.isEmpty()) return;
    F1.LastSaveFolder = QFileInfo(file).absolutePath();
    // Read off the window's thread, so no file can freeze the window and
    // Cancel stops the reading; the store takes the events here afterwards.
    cal::ReadControl control;
    const cal::CategoryNames names = cal::categoryNamesOf(store());
    const std::string path = file.toLocal8Bit().toStdString();
    auto reading = std::async(std::launch::async, [&] { return cal::readICalendarFile(path, names, &control); });
    QProgressDialog progress("Importing " + QFileInfo(file).fileName(), "Cancel", 0, 1000, this);
    progress.setWindowTitle("Import Calendar");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    progress.setAutoReset(false);
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        progress.setValue(control.permille.load());
        if (progress.wasCanceled()) control.cancel = true;
        // Until the dialog shows and holds the window, clicks wait.
        QCoreApplication::processEvents(progress.isVisible() ? QEventLoop::AllEvents
                                                             : QEventLoop::ExcludeUserInputEvents);
    }
    cal::ICalendarRead read = reading.get();
    progress.close();
    if (control.cancel) return;  // asked for: nothing to tell
    cal::ImportSummary s;
    try {
        s = cal::storeImport(store(), read);
    } catch (const std::exception &e) {
        F1.Dialogs.message(errorText(e), UserDialogs::Icon::Error);
        return;
    }
    refreshViews();
    QString text = QString("%1 of %2 events imported.").arg(s.added).arg(s.read);
    if (s.added < s.read) text += QString(" %1 were in the calendar already.").arg(s.read - s.added);
    if (s.approximated > 0)
        text += QString(" %1 repeat in a way this calendar cannot hold exactly and were kept in their plainest form.")
                    .arg(s.approximated);
    F1.Dialogs.message(text);
}

void CalendarPage::ButtonEXPORTClick()
{
    const QString file = F1.Dialogs.saveFile("Export Calendar", startFolder(F1.LastSaveFolder), "Calendar.ics",
                                             "iCalendar files (*.ics)");
    if (file.isEmpty()) return;
    F1.LastSaveFolder = QFileInfo(file).absolutePath();
    size_t n = 0;
    try {
        n = cal::exportICalendarFile(store(), file.toLocal8Bit().toStdString());
    } catch (const std::exception &e) {
        F1.Dialogs.message(errorText(e), UserDialogs::Icon::Error);
        return;
    }
    F1.Dialogs.message(QString("%1 events exported.").arg(n));
}

}  // namespace wm

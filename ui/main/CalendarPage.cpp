#include "ui/main/CalendarPage.h"

#include "ui/Today.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

CalendarPage::CalendarPage(TF1 &f1, QWidget *parent) : TitledPage("Calendar", parent), F1(f1)
{
    setObjectName("Calendar");
    ButtonTODAY = new QPushButton("Go To TODAY");
    ComboMINS = new QComboBox;
    ComboMINS->addItems({"5 mins", "10 mins", "15 mins", "20 mins", "30 mins"});
    buttonBar()->addWidget(ButtonTODAY);
    buttonBar()->addWidget(ComboMINS);
    auto *panel = new QWidget;
    auto *lay = new QHBoxLayout(panel);
    lay->setContentsMargins(0, 0, 0, 0);
    VpMonthView1 = new QCalendarWidget;
    VpDayView1 = new QWidget;
    lay->addWidget(VpMonthView1, 1);
    lay->addWidget(VpDayView1, 1);
    body()->addWidget(panel);
}

void CalendarPage::setDayViewWidth(int width) { VpDayView1->setFixedWidth(width); }

void CalendarPage::goToToday() { VpMonthView1->setSelectedDate(today()); }

}  // namespace wm

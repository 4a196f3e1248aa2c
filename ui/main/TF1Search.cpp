// The main window's part of the search filter.
#include "mail/Search.h"
#include "ui/dialogs/TFILTER.h"
#include "ui/DbGrid.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/SqlPage.h"
#include "ui/main/TF1.h"

#include <QStackedWidget>

#include <algorithm>

namespace wm {

void TF1::ButtonFILTERClick()
{
    if (!FILTER) return;
    FILTER->SetUp();
    centreOnScreen(*FILTER);
    Dialogs.showModal(*FILTER);
    if (FILTER->Tag == TFILTER::FilterSet) DoSQLfilter();
}

void TF1::DoSQLfilter()
{
    // A query the store cannot run leaves the Cabinet list shown.
    mail::DoSQLfilter(DD, FILTER->input());
    FilterActive = true;
    OvcButtonHeader1NoClick();
    if (DD.EMsql->recordCount() > 0) sqlPage_->grid()->selectRow(0);
}

void TF1::ButtonUNFILTERClick()
{
    FilterActive = false;
    OvcButtonHeader1DOIT(BoxCabinet);
    if (DD.EMsql->active()) DD.EMsql->close();
}

bool TF1::SQLgetRealEmail() { return mail::SQLgetRealEmail(DD); }

void TF1::FilterRepull()
{
    // The list stays about where it was, less what was deleted.
    const int row = sqlPage_->grid()->currentIndex().row();
    mail::FilterRepull(DD);
    if (row >= 0) DD.EMsql->fetchTo(size_t(row) + 1);
    const int count = int(DD.EMsql->recordCount());
    if (count > 0) sqlPage_->grid()->selectRow(std::clamp(row, 0, count - 1));
}

void TF1::openCurrentEmail() { emailsPage_->OvcDbTable2DblClick(); }

}  // namespace wm

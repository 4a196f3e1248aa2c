// The main window's part of the search filter.
#include "mail/Search.h"
#include "ui/dialogs/TFILTER.h"
#include "ui/DbGrid.h"
#include "ui/ListSort.h"
#include "ui/QueryModel.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/SqlPage.h"
#include "ui/main/TF1.h"

#include <QComboBox>
#include <QStackedWidget>

#include <algorithm>

namespace wm {

void TF1::ButtonFILTERClick()
{
    if (!FILTER) return;
    FILTER->SetUp();
    // The order the Found list was last sorted in.
    FILTER->ComboORDER->setCurrentText(readListSort(DD, "FOUND", EmailsPage::columns()).first);
    centreOnScreen(*FILTER);
    Dialogs.showModal(*FILTER);
    if (FILTER->Tag == TFILTER::FilterSet) DoSQLfilter();
}

void TF1::DoSQLfilter()
{
    // The remembered direction goes with the remembered field; another
    // field picked in the window starts with its own.
    mail::FilterInput in = FILTER->input();
    const auto [field, desc] = readListSort(DD, "FOUND", EmailsPage::columns());
    in.descending = QString::fromStdString(in.order) == field ? desc : isDateField(QString::fromStdString(in.order));
    // A query the store cannot run leaves the Cabinet list shown.
    mail::DoSQLfilter(DD, in);
    writeListSort(DD, "FOUND", QString::fromStdString(in.order), *in.descending);
    sqlPage_->model()->setSortShown(QString::fromStdString(in.order), *in.descending);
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

void TF1::sortFound(const QString &field, bool descending)
{
    if (!FILTER) return;
    writeListSort(DD, "FOUND", field, descending);
    FILTER->ComboORDER->setCurrentText(field);
    DoSQLfilter();
}

void TF1::openCurrentEmail() { emailsPage_->OvcDbTable2DblClick(); }

}  // namespace wm

#include "ui/main/SqlPage.h"

#include "ui/DbGrid.h"
#include "ui/QueryModel.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/TF1.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

SqlPage::SqlPage(TF1 &f1, QWidget *parent) : TitledPage("Found", parent), F1(f1)
{
    setObjectName("SQLView");
    ButtonSHOWALL = new QPushButton("SHOW ALL");
    buttonBar()->addWidget(ButtonSHOWALL);
    model_ = new QueryModel(EmailsPage::columns(), this);
    OvcDbTable4 = new DbGrid(model_, EmailsPage::columns());
    body()->addWidget(OvcDbTable4);
    connect(OvcDbTable4, &DbGrid::rowActivated, this, [this] { F1.guarded([this] { OvcDbTable4DblClick(); }); });

    PopFILTER = new QMenu(this);
    ExportmessageasTextfile3 = PopFILTER->addAction("Export message as Text file");
    PopFILTER->addSeparator();
    AttachemailtoExistingToDoItem4 = PopFILTER->addAction("Attach email to Existing To-Do Item");
    AttachemailtoNewToDoItem4 = PopFILTER->addAction("Attach email to New To-Do Item");
    PopFILTER->addSeparator();
    Deleteemailattachments3 = PopFILTER->addAction("Delete email attachments");
    Deleteemail1 = PopFILTER->addAction("Delete email");
    OvcDbTable4->setPopupMenu(PopFILTER);
}

void SqlPage::bindStore() { model_->setQuery(F1.DD.EMsql.get()); }

void SqlPage::OvcDbTable4DblClick() {}

}  // namespace wm

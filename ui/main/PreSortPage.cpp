#include "ui/main/PreSortPage.h"

#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/main/TF1.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

namespace {
const std::vector<GridColumn> kColumns{{"ADDRESS", 321}, {"SUBJECT", 540}, {"DATE", 60}, {"SIZE", 61}};
}

PreSortPage::PreSortPage(TF1 &f1, QWidget *parent) : TitledPage("Pre-Sort", parent), F1(f1)
{
    setObjectName("PreSort");
    ButtonDELETEALL = new QPushButton("DELETE ALL");
    buttonBar()->addWidget(ButtonDELETEALL);
    model_ = new CursorModel(kColumns, this);
    OvcDbTable1 = new DbGrid(model_, kColumns);
    body()->addWidget(OvcDbTable1);

    PopPRESORT = new QMenu(this);
    MovetoINBOX1 = PopPRESORT->addAction("Move email to IN BOX");
    Delete1 = PopPRESORT->addAction("Delete email");
    ViewRawMessage1 = PopPRESORT->addAction("View Raw Message");
    OvcDbTable1->setPopupMenu(PopPRESORT);
}

void PreSortPage::bindStore() { model_->setCursor(F1.DD.EMpresort.get()); }

}  // namespace wm

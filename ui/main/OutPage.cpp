/*
 * The Out Box page: a grid over the store's EMout cursor with CREATE EMAIL and SEND ALL and a
 * single-entry right-click menu. The handlers belong to TF1, and each runs through F1.guarded.
 * bindStore attaches the cursor once the store is open.
 */
#include "ui/main/OutPage.h"

#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/main/TF1.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

namespace {
// Unlike the In Box list, the address comes first here and the date third.
const std::vector<GridColumn> kColumns{{"ADDRESS", 320}, {"SUBJECT", 540}, {"DATE", 60}, {"SIZE", 61}};
}

OutPage::OutPage(TF1 &f1, QWidget *parent) : TitledPage("Out Box", parent), F1(f1)
{
    setObjectName("Out");
    ButtonCREATE = new QPushButton("CREATE EMAIL");
    ButtonSENDALL = new QPushButton("SEND ALL");
    buttonBar()->addWidget(ButtonCREATE);
    buttonBar()->addWidget(ButtonSENDALL);
    model_ = new CursorModel(kColumns, this);
    OvcDbTable3 = new DbGrid(model_, kColumns);
    body()->addWidget(OvcDbTable3);

    PopOUT = new QMenu(this);
    CancelandDelete1 = PopOUT->addAction("Cancel and Delete this email");
    OvcDbTable3->setPopupMenu(PopOUT);

    connect(ButtonCREATE, &QPushButton::clicked, this, [this] { F1.guarded([this] { F1.VrHyperButton5Click(); }); });
    connect(ButtonSENDALL, &QPushButton::clicked, this, [this] { F1.guarded([this] { F1.ButtonSENDALLClick(); }); });
    connect(CancelandDelete1, &QAction::triggered, this,
            [this] { F1.guarded([this] { F1.CancelandDelete1Click(); }); });
}

// Until this runs, the model has no cursor to show.
void OutPage::bindStore() { model_->setCursor(F1.DD.EMout.get()); }

}  // namespace wm

#include "ui/main/TodoPage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

TodoPage::TodoPage(TF1 &f1, QWidget *parent) : TitledPage("TO-DO List", parent), F1(f1)
{
    setObjectName("TODO");
    ButtonADDTODO = new QPushButton("Add New Entry");
    ButtonDELTODO = new QPushButton("Delete Entry");
    buttonBar()->addWidget(ButtonADDTODO);
    buttonBar()->addWidget(ButtonDELTODO);
    body()->addStretch(1);
}

}  // namespace wm

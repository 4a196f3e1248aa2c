#pragma once
// Page 6 of the main window: the to-do list, with "Add New Entry"
// and "Delete Entry". The task grid, notes and references come later.
#include "ui/main/TitledPage.h"

class QPushButton;

namespace wm {

class TF1;

class TodoPage : public TitledPage {
    Q_OBJECT
public:
    explicit TodoPage(TF1 &f1, QWidget *parent = nullptr);

    QPushButton *addButton() const { return ButtonADDTODO; }
    QPushButton *deleteButton() const { return ButtonDELTODO; }

private:
    TF1 &F1;
    QPushButton *ButtonADDTODO, *ButtonDELTODO;
};

}  // namespace wm

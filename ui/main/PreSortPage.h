#pragma once
// Page 0 of the main window: the Pre-Sort box (EMpresort), with "DELETE ALL"
// and the menu PopPRESORT.
#include "ui/main/TitledPage.h"

class QMenu;
class QAction;
class QPushButton;

namespace wm {

class CursorModel;
class DbGrid;
class TF1;

class PreSortPage : public TitledPage {
    Q_OBJECT
public:
    explicit PreSortPage(TF1 &f1, QWidget *parent = nullptr);

    // Binds the list to the store's EMpresort cursor (after the store opens).
    void bindStore();

    DbGrid *grid() const { return OvcDbTable1; }
    CursorModel *model() const { return model_; }
    QMenu *menu() const { return PopPRESORT; }
    QPushButton *deleteAllButton() const { return ButtonDELETEALL; }

private:
    TF1 &F1;
    CursorModel *model_;
    DbGrid *OvcDbTable1;
    QPushButton *ButtonDELETEALL;
    // Their handlers come with their own features.
    QMenu *PopPRESORT;
    QAction *MovetoINBOX1, *Delete1, *ViewRawMessage1;
};

}  // namespace wm

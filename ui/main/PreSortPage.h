#pragma once
// Page 0 of the main window: the Pre-Sort box (EMpresort), with "DELETE ALL"
// and the menu PopPRESORT.
#include "ui/main/TitledPage.h"

#include <cstdint>
#include <vector>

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

    // "Move email to IN BOX", "Delete email", "View Raw Message" and the
    // "DELETE ALL" button; each does nothing on an empty box.
    void MovetoINBOX1Click();
    void Delete1Click();
    void ViewRawMessage1Click();
    void ButtonDELALLPRESORTClick();

    // The REC of each selected row, in list order (the current row's when
    // none is selected).
    std::vector<int64_t> selectedRecs() const;

    DbGrid *grid() const { return OvcDbTable1; }
    CursorModel *model() const { return model_; }
    QMenu *menu() const { return PopPRESORT; }
    QPushButton *deleteAllButton() const { return ButtonDELETEALL; }
    QAction *moveToInBoxAction() const { return MovetoINBOX1; }
    QAction *deleteAction() const { return Delete1; }
    QAction *viewRawAction() const { return ViewRawMessage1; }

private:
    TF1 &F1;
    bool bound_ = false;  // the remembered sort is put on at the first binding
    CursorModel *model_;
    DbGrid *OvcDbTable1;
    QPushButton *ButtonDELETEALL;
    QMenu *PopPRESORT;
    QAction *MovetoINBOX1, *Delete1, *ViewRawMessage1;
};

}  // namespace wm

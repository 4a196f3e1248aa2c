#pragma once
// Page 2 of the main window: the Out Box (EMout), with "CREATE EMAIL" and
// "SEND ALL" and the menu PopOUT.
#include "ui/main/TitledPage.h"

class QAction;
class QMenu;
class QPushButton;

namespace wm {

class CursorModel;
class DbGrid;
class TF1;

class OutPage : public TitledPage {
    Q_OBJECT
public:
    explicit OutPage(TF1 &f1, QWidget *parent = nullptr);

    // Binds the list to the store's EMout cursor (after the store opens).
    void bindStore();

    DbGrid *grid() const { return OvcDbTable3; }
    CursorModel *model() const { return model_; }
    QMenu *menu() const { return PopOUT; }
    QPushButton *createButton() const { return ButtonCREATE; }
    QPushButton *sendAllButton() const { return ButtonSENDALL; }
    QAction *cancelAndDeleteAction() const { return CancelandDelete1; }

private:
    TF1 &F1;
    CursorModel *model_;
    DbGrid *OvcDbTable3;
    QPushButton *ButtonCREATE, *ButtonSENDALL;
    QMenu *PopOUT;
    QAction *CancelandDelete1;
};

}  // namespace wm

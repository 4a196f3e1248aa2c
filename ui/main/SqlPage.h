#pragma once
// Page 4 of the main window: "Found", the result of the search filter
// (EMsql), standing in for the Cabinet while TF1::FilterActive holds; with
// "SHOW ALL" and the menu PopFILTER.
#include "ui/main/TitledPage.h"

class QAction;
class QMenu;
class QPushButton;

namespace wm {

class DbGrid;
class QueryModel;
class TF1;

class SqlPage : public TitledPage {
    Q_OBJECT
public:
    explicit SqlPage(TF1 &f1, QWidget *parent = nullptr);

    // Binds the list to the store's query EMsql (after the store opens).
    void bindStore();

    // Opens the current found row's message; also Enter.
    void OvcDbTable4DblClick();

    DbGrid *grid() const { return OvcDbTable4; }
    QueryModel *model() const { return model_; }
    QMenu *menu() const { return PopFILTER; }
    QPushButton *showAllButton() const { return ButtonSHOWALL; }

private:
    // The Cabinet list's menu entry with this caption.
    QAction *cabinetEntry(const QString &caption) const;

    TF1 &F1;
    QueryModel *model_;
    DbGrid *OvcDbTable4;
    QPushButton *ButtonSHOWALL;
    QMenu *PopFILTER;
    QAction *ExportmessageasTextfile3, *AttachemailtoExistingToDoItem4, *AttachemailtoNewToDoItem4,
        *Deleteemailattachments3, *Deleteemail1;
};

}  // namespace wm

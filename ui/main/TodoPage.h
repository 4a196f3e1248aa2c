#pragma once
// Page 6 of the main window: the to-do list. Tasks (TODO1) are edited in
// place in their grid, with their notes beside it; below, the current task's
// references (TODO2) to files and stored messages, opened by a double-click.
// Also the lists' "Attach email to Existing/New To-Do Item".
#include "ui/main/TitledPage.h"

#include <QString>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace wm {

class CursorModel;
class DbGrid;
class TF1;
class TodoGrid;
class TodoModel;

class TodoPage : public TitledPage {
    Q_OBJECT
public:
    explicit TodoPage(TF1 &f1, QWidget *parent = nullptr);
    ~TodoPage() override;

    // Binds the grids to TODO1 and TODO2 (after the store opens).
    void bindStore();
    // Writes what is being edited (an open cell, the notes) into TODO1 and
    // posts it: before another section is shown and at the end of the run.
    void postEdits();

    void ButtonADDTODOENTRYClick();
    void ButtonDELETETODOENTRYClick();
    void ButtonATTACHTODOFILEClick();
    void ButtonDETACHTODOFILEClick();
    // Opens the current reference: a file with the desktop's application for
    // it, a message in the message view.
    void OvcDbTable6DblClick();
    // The list menus' entries, on the current EMemails row.
    void AttachemailtoExistingToDoItem1Click();
    void AttachemailtoNewToDoItem1Click();

    // Hands a file to the desktop; true when it was taken. Tests replace it.
    std::function<bool(const QString &path)> openExternally;

    QPushButton *addButton() const { return ButtonADDTODO; }
    QPushButton *deleteButton() const { return ButtonDELTODO; }
    QPushButton *attachButton() const { return ButtonATTACHTODOFILE; }
    QPushButton *detachButton() const { return ButtonDETACHTODOFILE; }
    DbGrid *grid() const;
    DbGrid *refGrid() const { return OvcDbTable6; }
    QPlainTextEdit *notes() const { return MemoNOTES; }
    TodoModel *model() const { return model_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadNotes();
    void postTask();  // an unposted edit of the task (its notes)
    void notesEdited();

    TF1 &F1;
    QPushButton *ButtonADDTODO, *ButtonDELTODO, *ButtonATTACHTODOFILE, *ButtonDETACHTODOFILE;
    TodoModel *model_;
    TodoGrid *OvcDbTable5;
    QPlainTextEdit *MemoNOTES;
    CursorModel *refModel_;
    DbGrid *OvcDbTable6;
    bool loading_ = false;
    int todoListener_ = 0;
};

}  // namespace wm

#pragma once
// The e-mail-to-task window: picks an existing task (mode 0: the to-do
// list's own cursor, so choosing a task moves the to-do page too) or names a
// new one (mode 1: a memo of at most 250 characters on one line, starting
// with the message's subject).
#include "store/TDD.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace wm {

class CursorModel;
class DbGrid;

class TEMAILTODO : public QDialog {
    Q_OBJECT
public:
    explicit TEMAILTODO(TDD &dd, QWidget *parent = nullptr);

    // Binds the task list to TODO1 (after the store opens).
    void bindStore();
    // mode 1: the new panel, the memo given subject; mode 0: the choose panel
    // on the first task.
    void SetUp(int mode, const QString &subject = {});

    void ButtonSAVEClick();
    void ButtonCANCELClick() { reject(); }

    // The new task's name as typed (one line, local 8-bit).
    std::string taskText() const;
    bool choosing() const;

    enum Result { NotSaved = 0, Saved = 1 };
    Result Tag = NotSaved;

    QWidget *PanelCHOOSE, *PanelNEW;
    DbGrid *OvcDbTable1;
    QLabel *LabelTASK;
    QPlainTextEdit *MemoTASK;
    QPushButton *ButtonSAVE, *ButtonCANCEL;

    static constexpr int kMaxTask = 250;

private:
    TDD &DD;
    CursorModel *model_;
};

}  // namespace wm

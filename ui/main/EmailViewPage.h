#pragma once
// Page 3 of the main window: the open message, with the viewer's
// menu PopEMAIL and the CLOSE menu PopEMCLOSE. For now a plain
// page; the viewer, reply panel and history grid come with their Parts.
#include <QWidget>

class QAction;
class QMenu;

namespace wm {

class TF1;

class EmailViewPage : public QWidget {
    Q_OBJECT
public:
    explicit EmailViewPage(TF1 &f1, QWidget *parent = nullptr);

    // CLOSE; also Esc while this page shows (TF1's key handling). An open
    // In Box message pops up the CLOSE menu (dismissing it leaves the message
    // open); any other closes at once.
    void ButtonCLOSEEMAILClick();
    // Leaves the view: the top bar is enabled again and the page of the
    // selected box shows, its list where it was.
    void DoCloseEmail();
    // The CLOSE menu: files the open In Box message in Pending or the
    // Cabinet (the conversation's older Pending messages go to the Cabinet
    // first), then leaves the view. A message from another box closes unchanged.
    void CloseToPending1Click();
    void CloseToCabinet1Click();

    QMenu *emailMenu() const { return PopEMAIL; }
    QMenu *closeMenu() const { return PopEMCLOSE; }
    QAction *closeToPendingAction() const { return CloseToPending1; }
    QAction *closeToCabinetAction() const { return CloseToCabinet1; }

private:
    TF1 &F1;
    // Their handlers come with their own features.
    QMenu *PopEMAIL;
    QAction *PRINT1, *CopyselectiontoClipboard1, *EmbeddedImages1, *ReDisplay1;
    QMenu *PopEMCLOSE;
    QAction *CloseToPending1, *CloseToCabinet1;
};

}  // namespace wm

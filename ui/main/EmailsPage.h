#pragma once
// Page 1 of the main window: the list of EMemails shown as the In Box,
// Pending or the Cabinet, with "CHECK NEW", the single-account download
// button and "FILTER", and the menus PopINBOX, PopPENDING and PopCABINET
//.
#include "ui/CursorModel.h"
#include "ui/main/TitledPage.h"

#include <cstdint>
#include <vector>

class QAction;
class QMenu;
class QPushButton;

namespace wm {

class DbGrid;
class TF1;

class EmailsPage : public TitledPage {
    Q_OBJECT
public:
    explicit EmailsPage(TF1 &f1, QWidget *parent = nullptr);

    // The list's columns, shared with the search result list (page 4).
    static const std::vector<GridColumn> &columns();

    // Binds the list to the store's EMemails cursor (after the store opens).
    void bindStore();
    // Dresses the page for box 1 (In Box), 2 (Pending) or 4 (Cabinet): its
    // buttons, title and right-click menu. The rows shown follow the view of
    // EMemails (TF1::SetEmailsView).
    void showBox(int box);

    // Opens the current row in the message view; also Enter.
    void OvcDbTable2DblClick();

    // The list menus' moves and delete; each does nothing on an empty list.
    void MovedirectlytoPENDING1Click();
    void MovedirectlytoARCHIVE1Click();
    void MovedirectlytoARCHIVE2Click();
    // "Export message as Text file" of the Pending and Cabinet lists: the
    // current message's text, byte for byte, into a file the user chooses
    // (an existing file of that name is replaced).
    void ExportmessageasTextfile1Click();
    // "Delete email" of every list, and the Delete key: asks, then deletes
    // the current row, or every selected row in one go.
    void Delete2Click();
    // The EMREC of each selected row, in list order (the current row's when
    // none is selected).
    std::vector<int64_t> selectedEmrecs() const;

    DbGrid *grid() const { return OvcDbTable2; }
    CursorModel *model() const { return model_; }
    QPushButton *downloadButton() const { return ButtonDOWNLOAD; }
    QPushButton *downloadOneButton() const { return ButtonDOWNLOAD2; }
    QPushButton *filterButton() const { return ButtonFILTER; }
    QMenu *inBoxMenu() const { return PopINBOX; }
    QMenu *pendingMenu() const { return PopPENDING; }
    QMenu *cabinetMenu() const { return PopCABINET; }
    QAction *moveToPendingAction() const { return MovedirectlytoPENDING1; }
    QAction *inBoxToCabinetAction() const { return MovedirectlytoARCHIVE1; }
    QAction *pendingToCabinetAction() const { return MovedirectlytoARCHIVE2; }
    QAction *inBoxDeleteAction() const { return Delete2; }
    QAction *pendingDeleteAction() const { return Delete3; }
    QAction *cabinetDeleteAction() const { return Delete4; }
    QAction *pendingStripAction() const { return Deleteemailattachments1; }
    QAction *cabinetStripAction() const { return Deleteemailattachments2; }
    QAction *pendingExportAction() const { return ExportmessageasTextfile1; }
    QAction *cabinetExportAction() const { return ExportmessageasTextfile2; }

private:
    // The EMREC of the list's current row; 0 on an empty list.
    int64_t listedEmrec();

    TF1 &F1;
    int box_ = 0;  // the box shown, whose sort the list has
    bool loadingSort_ = false;
    CursorModel *model_;
    DbGrid *OvcDbTable2;
    QPushButton *ButtonDOWNLOAD, *ButtonDOWNLOAD2, *ButtonFILTER;
    // Their handlers come with their own features.
    QMenu *PopINBOX;
    QAction *MovedirectlytoPENDING1, *MovedirectlytoARCHIVE1, *AttachemailtoExistingToDoItem1,
        *AttachemailtoNewToDoItem1, *Delete2;
    QMenu *PopPENDING;
    QAction *MovedirectlytoARCHIVE2, *ExportmessageasTextfile1, *AttachemailtoExistingToDoItem2,
        *AttachemailtoNewToDoItem2, *Deleteemailattachments1, *Delete3;
    QMenu *PopCABINET;
    QAction *ExportmessageasTextfile2, *AttachemailtoExistingToDoItem3, *AttachemailtoNewToDoItem3,
        *Deleteemailattachments2, *Delete4;
};

}  // namespace wm

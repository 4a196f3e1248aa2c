#pragma once
// A pick-list dialog: a caption, a title line above an unsorted list, and OK
// and cancel buttons. The window is built for each Execute and destroyed
// afterwards; PickedItem is the item that was current when it closed.
#include "ui/UserDialogs.h"

#include <QDialog>
#include <QSize>
#include <QString>
#include <QStringList>

namespace wm {

class TPickDialog {
public:
    QStringList PickItems;
    QString Caption, Title;
    QString OkCaption = "OK", CancelCaption = "Cancel";
    // Appearance.
    bool MultiSelect = false;
    bool ToolWindow = false;
    bool Sizeable = true;
    bool Centred = true;
    QSize Size{350, 270};

    // The data module's shared pick dialog: several items may be picked, a
    // double-click picks, "SAVE" and "Close", a fixed 350 x 270 tool window.
    static TPickDialog PDlg1();

    // Shows the list modally through dialogs; QDialog::Accepted or Rejected.
    int Execute(UserDialogs &dialogs, QWidget *parent = nullptr);
    QString PickedItem;
};

}  // namespace wm

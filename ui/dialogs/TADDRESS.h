#pragma once
// The address book window: a list of the EMbook entries by name (or of the
// favourites only) with find-as-you-type, and an editor for one entry. In
// "SELECT" mode it doubles as the picker of the compose window, the
// attachment browser and the search filter. It works on the second cursor
// EMbook2, open only while the window is shown. Below the list it says how
// and since when the current entry is in the book; Delete removes an entry
// after asking (the sender's later mail then goes to Pre-Sort again).
#include "store/TDD.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/UserDialogs.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace wm {

class TADDRESS : public QDialog {
    Q_OBJECT
public:
    TADDRESS(TDD &dd, UserDialogs &dialogs, QWidget *parent = nullptr);

    // mode: "EDIT" or "SELECT". Opens EMbook2 on the first entry by name, or
    // of the favourites when the setting FAVAUTO is "YES", and shows the list.
    void SetUp(const QString &mode);
    void ShowMain();
    void ShowEdit();
    // In "SELECT" mode: takes the current entry as the result and closes.
    void DoSelect();
    // Opens the book for picking, centred on the screen, and waits; true when
    // an entry was picked (its Selected values are then set). What every
    // caller that picks a correspondent runs.
    bool Pick();

    // Handlers.
    void ButtonCLOSEClick();
    void ButtonEDITClick();
    void ButtonNEWClick();
    // "Delete": after the user agrees, removes the current entry.
    void ButtonDELETEClick();
    void ButtonSAVEClick();
    void ButtonCANCELClick();
    void CheckFAVClick();
    void EditFINDChange();
    void OvcDbTable1DblClick();

    enum Result { NonePicked = 0, Picked = 1 };
    Result Tag = NonePicked;
    QString AddressMode;
    bool editing() const;  // the edit panel is shown
    int editMode() const;  // the edit panel's tag: 1 for a new entry

    // The last pick; kept until the next.
    QString SelectedAddress, SelectedName, SelectedEmail;
    int64_t SelectedBookRec = 0;

    // List panel.
    QCheckBox *CheckFAV;
    QLineEdit *EditFIND;
    QLabel *LabelHEADING;
    CursorModel *listModel;
    DbGrid *OvcDbTable1;
    QPushButton *ButtonCLOSE, *ButtonEDIT, *ButtonNEW, *ButtonDELETE;
    // How and when the current entry came in ("Moved in from Pre-Sort on ...").
    QLabel *LabelORIGIN;
    // Edit panel.
    QWidget *PanelEDIT;
    QLabel *LabelMODE;
    QLineEdit *EditNAME, *EditEMAIL;
    QCheckBox *CheckFAVOURITE;
    QPushButton *ButtonSAVE, *ButtonCANCEL;

    // Closing, however it happens, closes EMbook2.
    void done(int r) override;

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    bool listEmpty() const;
    void showOrigin();

    TDD &DD;
    UserDialogs &Dialogs;
    QStackedWidget *panels_;
    int64_t editRow_ = 0;  // the entry being edited
};

// The address line of an entry: the bare address when the name is the
// address itself (letter case counts), else "name" <address>.
QString addressLine(const QString &name, const QString &email);

// The origin line of an entry from its HOW and SINCE fields; empty when
// neither is known (an entry from before they were kept).
QString originLine(const std::string &how, const std::string &since);

}  // namespace wm

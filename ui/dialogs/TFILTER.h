#pragma once
// The search filter window ("FILTER" on the Cabinet list): words to find in
// the text, the correspondent's address and the subject, the direction, the
// presence of attachments and the ordering. Its boxes keep their contents
// between showings until "Clear".
#include "mail/Search.h"
#include "ui/UserDialogs.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace wm {

class TADDRESS;

class TFILTER : public QDialog {
    Q_OBJECT
public:
    explicit TFILTER(UserDialogs &dialogs, QWidget *parent = nullptr);

    void SetUp() { Tag = NoFilter; }
    // Empties the three boxes, selects each list's first entry and puts the
    // cursor in the TEXT box.
    void ClearAll();

    void ButtonSETClick();
    void ButtonCANCELClick();
    void ButtonCLEARClick() { ClearAll(); }
    // The ADDRESS box's button (also Alt+Down): picks from the address book.
    void EditADDRESSButtonClick();

    // What the boxes and lists hold now (texts as local 8-bit).
    mail::FilterInput input() const;

    enum Result { NoFilter = 0, FilterSet = 1 };
    Result Tag = NoFilter;
    TADDRESS *ADDRESS = nullptr;

    QLineEdit *EditTEXT, *EditADDRESS, *EditSUBJECT;
    QComboBox *ComboWAY, *ComboATTACH, *ComboORDER;
    QPushButton *ButtonSET, *ButtonCANCEL, *ButtonCLEAR;
    QAction *addressButton() const { return addressButton_; }

private:
    UserDialogs &Dialogs;
    QAction *addressButton_;
};

}  // namespace wm

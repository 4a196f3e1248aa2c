#pragma once
// The event dialog: an event's time range (or whole days), description,
// category, alarm with its advance and sound, repetition and notes; "OK"
// stores it, "Delete" removes it after a question.
#include "calendar/Calendar.h"
#include "ui/UserDialogs.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace wm {

class TEVENTDLG : public QDialog {
    Q_OBJECT
public:
    TEVENTDLG(cal::CalendarStore &store, UserDialogs &dialogs, QWidget *parent = nullptr);

    enum Result { Unchanged = 0, Stored = 1, Deleted = 2 };
    Result Tag = Unchanged;

    // Prepares the dialog for e (id 0: a new event). The category names are
    // read from the store each time, so a renamed category shows at once.
    void SetUp(const cal::CalEvent &e);
    // "OK": checks and stores the event; true when it was stored.
    bool ButtonOKClick();
    void ButtonCANCELClick();
    // "Delete": asks, then deletes the event.
    void ButtonDELETEClick();
    // The event as the fields show it now.
    cal::CalEvent current() const;

    QLineEdit *EditDESCRIPTION;
    QDateEdit *DateSTART, *DateEND, *DateUNTIL;
    QTimeEdit *TimeSTART, *TimeEND;
    QCheckBox *CheckALLDAY, *CheckALARM, *CheckUNTIL;
    QComboBox *ComboCATEGORY, *ComboSOUND, *ComboREPEAT;
    QSpinBox *SpinADVANCE;
    QPlainTextEdit *MemoNOTES;
    QPushButton *ButtonOK, *ButtonCANCEL, *ButtonDELETE;

private:
    void syncEnabled();

    cal::CalendarStore &store_;
    UserDialogs &dialogs_;
    cal::CalEvent event_;
};

}  // namespace wm

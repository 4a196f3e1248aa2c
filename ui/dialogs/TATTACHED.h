#pragma once
// The attachments window: the attached files (EMfiles) and the images
// (EMimages) of one received message, or, as the store-wide browser, of
// every stored message by name, optionally of one correspondent. A
// double-click saves a file or views an image; the program never opens a
// file itself. TATTACHED2 lists the file paths a sent message carried.
#include "store/TDD.h"
#include "ui/CursorModel.h"
#include "ui/UserDialogs.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace wm {

class DbGrid;
class TADDRESS;
class TATTACHVIEW;

class TATTACHED : public QDialog {
    Q_OBJECT
public:
    static constexpr const char *kFilterCaption = "Filter to an email address";
    static constexpr const char *kShowAllCaption = "Show All";

    TATTACHED(TDD &dd, UserDialogs &dialogs, QWidget *parent = nullptr);

    // Limits EMfiles, EMimages and EMfilesout to message emrec. The ranges
    // stay while the message is shown.
    void SetUp(int64_t emrec);
    // Prepares the store-wide browser: every file and image by name, the
    // filter button shown.
    void SetUpBrowser();
    // Binds the lists to the store before the window is shown (SetUpBrowser
    // does so itself); closing unbinds them, so a hidden list never follows
    // the rows that pre-sort processing writes.
    void bindLists();

    // Saves the current file where the user chooses.
    void OvcDbTable1DblClick();
    // Shows the current image in the viewer, from a working file that lives
    // only while the viewer is open.
    void OvcDbTable2DblClick();
    // Sets or clears the browser's filter to one correspondent.
    void ButtonFILTERClick();

    // The folder of the last file saved from here (for the run).
    QString SaveFolder;
    // Windows this one opens, handed over at start-up.
    TADDRESS *ADDRESS = nullptr;
    TATTACHVIEW *ATTACHVIEW = nullptr;

    CursorModel *filesModel, *imagesModel;
    DbGrid *OvcDbTable1, *OvcDbTable2;  // files, images
    QLabel *LabelFILES, *LabelIMAGES, *LabelFILTER;
    QPushButton *ButtonCLOSE, *ButtonFILTER;

    // Closing, however it happens, puts both tables back on their emrec
    // index and hides the filter.
    void done(int r) override;

private:
    TDD &DD;
    UserDialogs &Dialogs;
};

class TATTACHED2 : public QDialog {
    Q_OBJECT
public:
    TATTACHED2(TDD &dd, QWidget *parent = nullptr);

    // Lists the EMfilesout rows within the range TATTACHED::SetUp set.
    void SetUp();

    CursorModel *model;
    DbGrid *OvcDbTable1;
    QLabel *LabelPATH;  // the current row's whole path
    QPushButton *ButtonCLOSE;

    void done(int r) override;

private:
    void showPath();

    TDD &DD;
};

}  // namespace wm

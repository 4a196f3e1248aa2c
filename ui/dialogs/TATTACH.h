#pragma once
// "  Attach Files": the list of files to attach to the message being
// written, as full paths, with "CLOSE", "Add" and "Delete" and the same two
// actions on the list's context menu. The compose window shows it modally
// and reads the list afterwards.
#include "ui/UserDialogs.h"

#include <QDialog>
#include <QStringList>

class QAction;
class QListWidget;
class QMenu;
class QPushButton;

namespace wm {

class TATTACH : public QDialog {
    Q_OBJECT
public:
    TATTACH(UserDialogs &dialogs, QWidget *parent = nullptr);

    // Selects the first entry when the list is not empty.
    void SetUp();
    // Empties the list (a new message).
    void Clear();
    // Adds files not in the list yet (a forward's attachments).
    void AddFiles(const QStringList &paths);
    QStringList files() const;
    // The caption of the button that opens this window: "Attachments", or
    // with the number of files in brackets.
    QString CountCaption() const;

    // Handlers.
    void ButtonADDClick();
    void ButtonDELETEClick();

    QListWidget *ListBox1;
    QPushButton *ButtonCLOSE, *ButtonADD, *ButtonDELETE;
    QMenu *PopATTACH;
    QAction *AddFile1, *DeleteFile1;
    // Where the file dialog opens: the folder of the last file added.
    QString LastFolder;

private:
    UserDialogs &Dialogs;
};

}  // namespace wm

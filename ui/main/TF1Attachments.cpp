// The main window's ways into the attachments: the store-wide browser, the
// message view's ATTACHMENTS and "Export Embedded Images", and stripping a
// listed message of its attachments.
#include "mail/Attachments.h"
#include "store/Names.h"
#include "text/TBFC_Dir.h"
#include "text/TextRoutines.h"
#include "ui/StartFolder.h"
#include "ui/TPickDialog.h"
#include "ui/WholeFile.h"
#include "ui/dialogs/TATTACHED.h"
#include "ui/main/TF1.h"

#include <QFile>

#include <stdexcept>

namespace wm {

void TF1::BrowseFiles1Click()
{
    if (!ATTACHED) return;
    ATTACHED->SetUpBrowser();
    centreOnScreen(*ATTACHED);
    Dialogs.showModal(*ATTACHED);
}

void TF1::ButtonATTACHEDClick(int64_t emrec, bool received)
{
    if (!ATTACHED || !ATTACHED2) return;
    ATTACHED->SetUp(emrec);
    if (received) {
        ATTACHED->bindLists();
        centreOnScreen(*ATTACHED);
        Dialogs.showModal(*ATTACHED);
    } else {
        ATTACHED2->SetUp();
        centreOnScreen(*ATTACHED2);
        Dialogs.showModal(*ATTACHED2);
    }
}

void TF1::EmbeddedImages1Click()
{
    TBFC_Dir dir;
    dir.PathName = DD.ImagesFolder;
    dir.ReadDir();
    if (dir.ListFiles.empty()) return;
    TPickDialog pick = TPickDialog::PDlg1();
    pick.Caption = "Embedded Images";
    pick.Title = "Double-click or press Enter to save a file";
    for (const auto &name : dir.ListFiles)
        pick.PickItems << QString::fromLocal8Bit(name.data(), qsizetype(name.size()));
    if (pick.Execute(Dialogs, this) != QDialog::Accepted || pick.PickedItem.isEmpty()) return;
    const QString source = QString::fromLocal8Bit(DD.ImagesFolder.c_str()) + pick.PickedItem;
    const std::string name = PlainFileName(pick.PickedItem.toLocal8Bit().toStdString());
    const QString path = Dialogs.saveFile("Save file...", startFolder(LastSaveFolder),
                                          QString::fromLocal8Bit(name.data(), qsizetype(name.size())), QString());
    if (path.isEmpty()) return;
    // A copy that fails is said to have failed: the user would otherwise
    // believe the picture kept.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot read " + source + ": " + in.errorString()).toLocal8Bit().toStdString());
    writeWholeFile(path, in.readAll());
    LastSaveFolder = folderOf(path);
}

void TF1::Deleteemailattachments1Click()
{
    if (DD.EMemails->isEmpty()) return;
    const int64_t emrec = DD.EMemails->asInt(fld::EMREC);
    if (!mail::CanStripAttachments(DD, emrec)) return;
    if (!Dialogs.question("DELETE ATTACHMENTS", "Are you sure you want to delete attachments from this email?")) return;
    mail::StripAttachments(DD, emrec);
}

}  // namespace wm

/*
 * The In Box, Pending and Cabinet list: one grid over the store's EMemails cursor, with bold
 * unread rows, a trust mark column and a sort saved per box. bindStore must run once the store is
 * open; after that, showBox changes the saved sort, the buttons, the title and the right-click
 * menu when the box changes. Every button, key and menu entry runs through F1's guard, either
 * F1.guarded or GuardedSlots on F1.edge(). Moves and exports act on the current EMemails row found
 * by listedEmrec, delete may act on the whole selection, and a double click hands the row's EMREC
 * to the message view's OpenEmail.
 */
#include "ui/main/EmailsPage.h"

#include "mail/Filing.h"
#include "mail/MessagePage.h"
#include "mail/SenderTrust.h"
#include "store/Names.h"
#include "ui/DbGrid.h"
#include "ui/ListSort.h"
#include "ui/StartFolder.h"
#include "ui/StoreText.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/TF1.h"
#include "ui/main/TodoPage.h"
#include "ui/Guard.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyle>
#include <QVBoxLayout>

namespace wm {

// Built on the first call and returned by reference, so every caller shares the same vector.
const std::vector<GridColumn> &EmailsPage::columns()
{
    // New columns come last, so the older ones keep their places.
    static const std::vector<GridColumn> kColumns{{"DATE", 96},
                                                  {"WAY", 30, Qt::AlignCenter},
                                                  {"ANS", 30, Qt::AlignCenter},
                                                  {"ADDRESS", 320},
                                                  {"SUBJECT", 451},
                                                  {"SIZE", 61, Qt::AlignRight | Qt::AlignVCenter},
                                                  {"ATT", 30, Qt::AlignCenter},
                                                  {"TRUST", 30, Qt::AlignCenter},
                                                  {"SENT", 96}};
    return kColumns;
}

EmailsPage::EmailsPage(TF1 &f1, QWidget *parent) : TitledPage("In Box", parent), F1(f1)
{
    setObjectName("InPendCab");
    ButtonDOWNLOAD = new QPushButton("CHECK NEW");
    // Icon only; the tooltip tells it apart from CHECK NEW.
    ButtonDOWNLOAD2 = new QPushButton;
    ButtonDOWNLOAD2->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    ButtonDOWNLOAD2->setToolTip("Check one account");
    ButtonFILTER = new QPushButton("FILTER");
    // Hidden until showBox dresses the page for the Cabinet.
    ButtonFILTER->hide();
    buttonBar()->addWidget(ButtonDOWNLOAD);
    buttonBar()->addWidget(ButtonDOWNLOAD2);
    buttonBar()->addWidget(ButtonFILTER);
    // The model must exist before the grid, which is built over it.
    model_ = new CursorModel(columns(), this);
    // A warning sign for a disguised or unconfirmed sender, a tick for a
    // verified one; the message view says which.
    model_->setShown("TRUST", "",
                     [](const std::string &code) { return fromStore(mail::TrustMark(mail::DecodeTrust(code))); });
    // A row is drawn bold by its UNREAD field.
    model_->setBoldField(fld::UNREAD);
    OvcDbTable2 = new DbGrid(model_, columns());
    // Multi-row selection is what lets selectedEmrecs return several rows and Delete2Click take
    // the batch path.
    OvcDbTable2->allowManyRows();
    OvcDbTable2->allowSorting(sortableColumns());
    body()->addWidget(OvcDbTable2);
    // The Delete key goes to the same guarded handler as the menus' "Delete email".
    connect(OvcDbTable2, &DbGrid::deleteKey, this, [this] { F1.guarded([this] { Delete2Click(); }); });
    // Each box remembers its own sort.
    connect(model_, &CursorModel::sortChanged, this, [this] {
        // Loading a box's saved sort sets loadingSort_, so the sort being loaded is not saved
        // straight back. box_ is 0 before bindStore, so nothing is saved under a box name until a
        // box is set.
        if (!loadingSort_ && box_) saveListSort(F1.DD, boxListName(box_), *model_);
    });
    connect(OvcDbTable2, &DbGrid::rowActivated, this, [this] { F1.guarded([this] { OvcDbTable2DblClick(); }); });
    connect(ButtonDOWNLOAD, &QPushButton::clicked, this, [this] { F1.guarded([this] { F1.ButtonDOWNLOADClick(); }); });
    connect(ButtonDOWNLOAD2, &QPushButton::clicked, this,
            [this] { F1.guarded([this] { F1.ButtonDOWNLOAD2Click(); }); });

    PopINBOX = new QMenu(this);
    MovedirectlytoPENDING1 = PopINBOX->addAction("Move email directly to PENDING");
    MovedirectlytoARCHIVE1 = PopINBOX->addAction("Move email directly to CABINET");
    PopINBOX->addSeparator();
    AttachemailtoExistingToDoItem1 = PopINBOX->addAction("Attach email to Existing To-Do Item");
    AttachemailtoNewToDoItem1 = PopINBOX->addAction("Attach email to New To-Do Item");
    PopINBOX->addSeparator();
    Delete2 = PopINBOX->addAction("Delete email");

    PopPENDING = new QMenu(this);
    MovedirectlytoARCHIVE2 = PopPENDING->addAction("Move email directly to CABINET");
    ExportmessageasTextfile1 = PopPENDING->addAction("Export message as Text file");
    PopPENDING->addSeparator();
    AttachemailtoExistingToDoItem2 = PopPENDING->addAction("Attach email to Existing To-Do Item");
    AttachemailtoNewToDoItem2 = PopPENDING->addAction("Attach email to New To-Do Item");
    PopPENDING->addSeparator();
    Deleteemailattachments1 = PopPENDING->addAction("Delete email attachments");
    Delete3 = PopPENDING->addAction("Delete email");

    PopCABINET = new QMenu(this);
    ExportmessageasTextfile2 = PopCABINET->addAction("Export message as Text file");
    PopCABINET->addSeparator();
    AttachemailtoExistingToDoItem3 = PopCABINET->addAction("Attach email to Existing To-Do Item");
    AttachemailtoNewToDoItem3 = PopCABINET->addAction("Attach email to New To-Do Item");
    PopCABINET->addSeparator();
    Deleteemailattachments2 = PopCABINET->addAction("Delete email attachments");
    Delete4 = PopCABINET->addAction("Delete email");

    for (QAction *del : {Delete2, Delete3, Delete4}) showDeleteKey(del);
    // Matches box_ being the In Box after bindStore; showBox swaps the menu later.
    OvcDbTable2->setPopupMenu(PopINBOX);

    // handled(&member) makes a slot that runs the member through F1.edge(), the same error
    // handling the lambdas get from F1.guarded.
    const GuardedSlots handled(F1.edge(), this);
    connect(MovedirectlytoPENDING1, &QAction::triggered, this, handled(&EmailsPage::MovedirectlytoPENDING1Click));
    connect(MovedirectlytoARCHIVE1, &QAction::triggered, this, handled(&EmailsPage::MovedirectlytoARCHIVE1Click));
    connect(MovedirectlytoARCHIVE2, &QAction::triggered, this, handled(&EmailsPage::MovedirectlytoARCHIVE2Click));
    // Both export entries share one handler, because it reads only the current row.
    for (QAction *exp : {ExportmessageasTextfile1, ExportmessageasTextfile2})
        connect(exp, &QAction::triggered, this, handled(&EmailsPage::ExportmessageasTextfile1Click));
    for (QAction *del : {Delete2, Delete3, Delete4})
        connect(del, &QAction::triggered, this, handled(&EmailsPage::Delete2Click));
    // Stripping attachments is TF1's work, not this page's, so it is only forwarded.
    for (QAction *strip : {Deleteemailattachments1, Deleteemailattachments2})
        connect(strip, &QAction::triggered, this,
                [this] { F1.guarded([this] { F1.Deleteemailattachments1Click(); }); });
    connect(ButtonFILTER, &QPushButton::clicked, this, [this] { F1.guarded([this] { F1.ButtonFILTERClick(); }); });
    for (QAction *a : {AttachemailtoExistingToDoItem1, AttachemailtoExistingToDoItem2, AttachemailtoExistingToDoItem3})
        connect(a, &QAction::triggered, this,
                [this] { F1.guarded([this] { F1.todoPage().AttachemailtoExistingToDoItem1Click(); }); });
    for (QAction *a : {AttachemailtoNewToDoItem1, AttachemailtoNewToDoItem2, AttachemailtoNewToDoItem3})
        connect(a, &QAction::triggered, this,
                [this] { F1.guarded([this] { F1.todoPage().AttachemailtoNewToDoItem1Click(); }); });
}

// Callers take 0 to mean "no row" and skip their work. That covers an inactive cursor, which asInt
// is never asked about.
int64_t EmailsPage::listedEmrec()
{
    Cursor &em = *F1.DD.EMemails;
    return em.active() && !em.isEmpty() ? em.asInt(fld::EMREC) : 0;
}

void EmailsPage::MovedirectlytoPENDING1Click()
{
    if (const int64_t emrec = listedEmrec()) mail::FileEmail(F1.DD, emrec, box::Pending);
}

void EmailsPage::MovedirectlytoARCHIVE1Click()
{
    if (const int64_t emrec = listedEmrec()) mail::FileEmail(F1.DD, emrec, box::Cabinet);
}

// Unlike the In Box entry, which files just the one message, Pending's move to the Cabinet hands
// the EMREC to MoveConversationToCabinet.
void EmailsPage::MovedirectlytoARCHIVE2Click()
{
    if (const int64_t emrec = listedEmrec()) mail::MoveConversationToCabinet(F1.DD, emrec);
}

std::vector<int64_t> EmailsPage::selectedEmrecs() const { return OvcDbTable2->selectedRowIds(); }

// The empty check comes first, so neither dialog appears on an empty list.
void EmailsPage::Delete2Click()
{
    Cursor &em = *F1.DD.EMemails;
    if (em.isEmpty()) return;
    const std::vector<int64_t> emrecs = selectedEmrecs();
    if (emrecs.size() > 1) {
        // One question covers the whole batch, for example "Delete 3 messages?" for three selected
        // rows.
        if (!F1.Dialogs.question("DELETE EMAIL", "Delete " + QString::number(emrecs.size()) + " messages?")) return;
        // The destructor reloads the model when this scope ends, even if DeleteEmails throws, so
        // the list is read again after a partly done batch.
        struct Reload {
            CursorModel &m;
            ~Reload() { m.reload(); }
        } reload{*model_};
        mail::DeleteEmails(F1.DD, emrecs);
        return;
    }
    // EMREC and WAY are read before the question, so the row deleted is the one that was current
    // when the user was asked.
    const int64_t emrec = em.asInt(fld::EMREC);
    const std::string way = em.asString(fld::WAY);
    if (!F1.Dialogs.question("DELETE EMAIL", "Are you sure you want to delete this email?")) return;
    mail::DeleteEmail(F1.DD, emrec, way);
}

void EmailsPage::bindStore()
{
    model_->setCursor(F1.DD.EMemails.get());
    // The window opens on the In Box.
    box_ = box::InBox;
    // QScopedValueRollback puts loadingSort_ back to false at scope end, even when loadListSort
    // throws.
    QScopedValueRollback<bool> loading(loadingSort_, true);
    loadListSort(F1.DD, boxListName(box_), *model_);
}

void EmailsPage::showBox(int box)
{
    // The saved sort is loaded only on a change of box, so showing the same box again keeps the
    // order the user has on screen.
    if (box != box_) {
        box_ = box;
        QScopedValueRollback<bool> loading(loadingSort_, true);
        loadListSort(F1.DD, boxListName(box), *model_);
    }
    // For example, showBox(TF1::BoxCabinet) hides both download buttons, shows FILTER, sets the
    // title to "Cabinet" and attaches PopCABINET. Any value other than In or Cabinet gets the
    // Pending title and menu.
    const bool in = box == TF1::BoxIn, cabinet = box == TF1::BoxCabinet;
    ButtonDOWNLOAD->setVisible(in);
    ButtonDOWNLOAD2->setVisible(in);
    ButtonFILTER->setVisible(cabinet);
    title()->setText(in ? "In Box" : cabinet ? "Cabinet" : "Pending");
    OvcDbTable2->setPopupMenu(in ? PopINBOX : cabinet ? PopCABINET : PopPENDING);
}

void EmailsPage::OvcDbTable2DblClick()
{
    if (const int64_t emrec = listedEmrec()) F1.emailViewPage().OpenEmail(emrec);
}

void EmailsPage::ExportmessageasTextfile1Click()
{
    Cursor &em = *F1.DD.EMemails;
    if (em.isEmpty()) return;
    // The dialog starts in the last folder saved to, through startFolder.
    const QString path =
        F1.Dialogs.saveFile("Save file...", startFolder(F1.LastSaveFolder), "email.txt", "text files (*.txt)");
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    // The path goes through the local 8-bit encoding. The blob is written as it is stored.
    mail::WriteNewFile(path.toLocal8Bit().toStdString(), em.readBlob(fld::TEXT));
    // Remembered only after WriteNewFile returns, so the next save starts where this one went.
    F1.LastSaveFolder = QFileInfo(path).absolutePath();
}

}  // namespace wm

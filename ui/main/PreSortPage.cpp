#include "ui/main/PreSortPage.h"
#include "store/Names.h"

#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/ListSort.h"
#include "mail/Book.h"
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "mail/SenderTrust.h"
#include "ui/StoreText.h"
#include "ui/UserDialogs.h"
#include "ui/dialogs/TVIEWRAW.h"
#include "ui/main/TF1.h"
#include "ui/Guard.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

namespace {
// Whether any of the rows holds a screened message's header alone.
bool anyScreened(Cursor &pre, const std::vector<int64_t> &recs)
{
    for (int64_t rec : recs)
        if (pre.gotoRow(rec) && !pre.asString(fld::SERVERUID).empty()) return true;
    return false;
}

// Columns are added at the end (the list reads each one's field).
const std::vector<GridColumn> kColumns{
    {"ADDRESS", 321}, {"SUBJECT", 540}, {"DATE", 96},      {"SIZE", 61, Qt::AlignRight | Qt::AlignVCenter},
    {"TRUST", 300},   {"SENT", 96},     {"SERVERUID", 110}};
}  // namespace

PreSortPage::PreSortPage(TF1 &f1, QWidget *parent) : TitledPage("Pre-Sort", parent), F1(f1)
{
    setObjectName("PreSort");
    ButtonDELETEALL = new QPushButton("DELETE ALL");
    buttonBar()->addWidget(ButtonDELETEALL);
    model_ = new CursorModel(kColumns, this);
    // Why the message waits here, from what was found when it arrived.
    model_->setShown("TRUST", "WHY HERE", [](const std::string &code) {
        const mail::SenderFacts f = mail::DecodeTrust(code);
        const std::string mark = mail::TrustMark(f);
        return fromStore((mark.empty() ? std::string() : mark + " ") + mail::PreSortReason(f));
    });
    // A screened message: only its header is here.
    model_->setShown("SERVERUID", "MESSAGE", [](const std::string &uid) {
        if (uid.empty()) return QString();
        return QString(uid.find(' ') == std::string::npos ? "on the server" : "gone from the server");
    });
    OvcDbTable1 = new DbGrid(model_, kColumns);
    OvcDbTable1->allowManyRows();
    OvcDbTable1->allowSorting(sortableColumns());
    body()->addWidget(OvcDbTable1);
    connect(model_, &CursorModel::sortChanged, this, [this] {
        if (bound_) saveListSort(F1.DD, "PRESORT", *model_);
    });

    PopPRESORT = new QMenu(this);
    MovetoINBOX1 = PopPRESORT->addAction("Move email to IN BOX");
    Delete1 = PopPRESORT->addAction("Delete email");
    ViewRawMessage1 = PopPRESORT->addAction("View Raw Message");
    showDeleteKey(Delete1);
    OvcDbTable1->setPopupMenu(PopPRESORT);
    const GuardedSlots handled(F1.edge(), this);
    connect(MovetoINBOX1, &QAction::triggered, this, handled(&PreSortPage::MovetoINBOX1Click));
    connect(Delete1, &QAction::triggered, this, handled(&PreSortPage::Delete1Click));
    connect(ViewRawMessage1, &QAction::triggered, this, handled(&PreSortPage::ViewRawMessage1Click));
    connect(ButtonDELETEALL, &QPushButton::clicked, this, handled(&PreSortPage::ButtonDELALLPRESORTClick));
    connect(OvcDbTable1, &DbGrid::deleteKey, this, handled(&PreSortPage::Delete1Click));
}

std::vector<int64_t> PreSortPage::selectedRecs() const { return OvcDbTable1->selectedRowIds(); }

void PreSortPage::MovetoINBOX1Click()
{
    Cursor &pre = *F1.DD.EMpresort;
    if (pre.isEmpty()) return;
    std::vector<int64_t> recs = selectedRecs();
    if (recs.size() <= 1) recs = {pre.asInt(fld::REC)};
    if (anyScreened(pre, recs)) {
        // Only whole messages move: screened ones are fetched first, and
        // those that could not be stay (the failures were listed).
        recs = F1.fetchScreened(recs);
        std::erase(recs, 0);
    }
    F1.DD.EMemails->cancelRange();
    // One at a time, as each move may take more of its sender's mail along:
    // a row already gone with an earlier one is passed over. One Undo takes
    // all of them back.
    mail::TrustUndo undo;
    for (int64_t rec : recs)
        if (pre.gotoRow(rec)) mail::MoveTrusting(F1.DD, undo);
    if (undo.empty()) return;
    F1.SetEmailsView(TF1::EmailsView::InBox);
    F1.offerTrustUndo(std::move(undo));
}

void PreSortPage::Delete1Click()
{
    Cursor &pre = *F1.DD.EMpresort;
    if (pre.isEmpty()) return;
    const std::vector<int64_t> recs = selectedRecs();
    if (recs.size() > 1) {
        if (!F1.Dialogs.question("DELETE FROM PRESORT BOX", "Delete " + QString::number(recs.size()) + " messages?"))
            return;
        struct Reload {
            CursorModel &m;
            ~Reload() { m.reload(); }
        } reload{*model_};
        mail::PreSort(F1.DD).DeleteRecs(recs);
        return;
    }
    if (!F1.Dialogs.question("DELETE FROM PRESORT BOX", "Are you sure you want to delete this email?")) return;
    // A screened message goes on the server too, at the next check.
    TDD::Transaction tx(F1.DD);
    mail::ForgetScreened(F1.DD, pre);
    pre.remove();
    tx.commit();
}

void PreSortPage::ButtonDELALLPRESORTClick()
{
    if (F1.DD.EMpresort->isEmpty()) return;
    if (!F1.Dialogs.question("DELETE ALL PRESORT BOX",
                             "This will delete ALL emails from the Presort Box.  Are you sure"))
        return;
    // The list lets go of the cursor meanwhile: one reload, not a change per row.
    model_->setCursor(nullptr);
    struct Rebind {
        PreSortPage &p;
        ~Rebind() { p.bindStore(); }
    } rebind{*this};
    mail::PreSort(F1.DD).DeleteAll();
}

void PreSortPage::ViewRawMessage1Click()
{
    Cursor &pre = *F1.DD.EMpresort;
    if (pre.isEmpty() || !F1.VIEWRAW) return;
    if (const int64_t rec = pre.asInt(fld::REC); anyScreened(pre, {rec})) {
        const std::vector<int64_t> whole = F1.fetchScreened({rec});
        if (whole[0] == 0 || !pre.gotoRow(whole[0])) return;
    }
    F1.VIEWRAW->SetUp(pre.readBlob(fld::EML));
    centreOnScreen(*F1.VIEWRAW);
    F1.Dialogs.showModal(*F1.VIEWRAW);
}

void PreSortPage::bindStore()
{
    model_->setCursor(F1.DD.EMpresort.get());
    if (!bound_ && F1.DD.EMpresort && F1.DD.EMpresort->active()) {
        loadListSort(F1.DD, "PRESORT", *model_);
        bound_ = true;
    }
}

}  // namespace wm

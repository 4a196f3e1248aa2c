/*
 * Shows the search result, EMsql, as the Found list that stands in for the Cabinet. It uses a
 * QueryModel with the e-mail list's columns and shows unread rows in bold. Sorting, opening and
 * the menu all go back to TF1. A menu entry first has F1.SQLgetRealEmail find the message behind
 * the found row, then fires the Cabinet list's entry of the same caption.
 */
#include "ui/main/SqlPage.h"

#include "ui/DbGrid.h"
#include "ui/ListSort.h"
#include "ui/QueryModel.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/TF1.h"

#include <QAction>

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

SqlPage::SqlPage(TF1 &f1, QWidget *parent) : TitledPage("Found", parent), F1(f1)
{
    setObjectName("SQLView");
    ButtonSHOWALL = new QPushButton("SHOW ALL");
    buttonBar()->addWidget(ButtonSHOWALL);
    model_ = new QueryModel(EmailsPage::columns(), this);
    model_->setBoldField("UNREAD");
    OvcDbTable4 = new DbGrid(model_, EmailsPage::columns());
    body()->addWidget(OvcDbTable4);
    OvcDbTable4->allowSorting(sortableColumns());
    // A sort request does not reorder the model here; TF1::sortFound receives the field and
    // direction.
    connect(OvcDbTable4, &DbGrid::sortRequested, this, [this](const QString &field, bool desc) {
        F1.guarded([this, field, desc] { F1.sortFound(field, desc); });
    });
    connect(OvcDbTable4, &DbGrid::rowActivated, this, [this] { F1.guarded([this] { OvcDbTable4DblClick(); }); });

    PopFILTER = new QMenu(this);
    ExportmessageasTextfile3 = PopFILTER->addAction("Export message as Text file");
    PopFILTER->addSeparator();
    AttachemailtoExistingToDoItem4 = PopFILTER->addAction("Attach email to Existing To-Do Item");
    AttachemailtoNewToDoItem4 = PopFILTER->addAction("Attach email to New To-Do Item");
    PopFILTER->addSeparator();
    Deleteemailattachments3 = PopFILTER->addAction("Delete email attachments");
    Deleteemail1 = PopFILTER->addAction("Delete email");
    OvcDbTable4->setPopupMenu(PopFILTER);

    connect(ButtonSHOWALL, &QPushButton::clicked, this, [this] { F1.guarded([this] { F1.ButtonUNFILTERClick(); }); });
    // Each entry does on the real message what the Cabinet list's entry of the
    // same caption does; the deleting ones then run the search again.
    for (QAction *a : {ExportmessageasTextfile3, AttachemailtoExistingToDoItem4, AttachemailtoNewToDoItem4,
                       Deleteemailattachments3, Deleteemail1}) {
        const bool deletes = a == Deleteemailattachments3 || a == Deleteemail1;
        connect(a, &QAction::triggered, this, [this, a, deletes] {
            F1.guarded([this, a, deletes] {
                // When no real message is behind the row, nothing happens, and a deleting entry
                // also skips the fresh search.
                if (!F1.SQLgetRealEmail()) return;
                // Entries are matched by caption. If a caption differs between the two menus, the
                // entry does nothing except, for the two deleting ones, repeat the search.
                if (QAction *same = cabinetEntry(a->text())) same->trigger();
                if (deletes) F1.FilterRepull();
            });
        });
    }
}

QAction *SqlPage::cabinetEntry(const QString &caption) const
{
    // Separators are passed over, and the first match wins.
    for (QAction *a : F1.emailsPage().cabinetMenu()->actions())
        if (!a->isSeparator() && a->text() == caption) return a;
    return nullptr;
}

void SqlPage::bindStore() { model_->setQuery(F1.DD.EMsql.get()); }

void SqlPage::OvcDbTable4DblClick()
{
    Query *q = F1.DD.EMsql.get();
    // An inactive or empty query opens nothing.
    if (!q || !q->active() || q->recordCount() < 1) return;
    if (F1.SQLgetRealEmail()) F1.openCurrentEmail();
}

}  // namespace wm

#include "ui/main/EmailViewPage.h"

#include "mail/Filing.h"
#include "store/Names.h"
#include "ui/main/TF1.h"

#include <QMenu>
#include <QVBoxLayout>

namespace wm {

EmailViewPage::EmailViewPage(TF1 &f1, QWidget *parent) : QWidget(parent), F1(f1)
{
    setObjectName("EmailView");
    new QVBoxLayout(this);

    PopEMAIL = new QMenu(this);
    PRINT1 = PopEMAIL->addAction("Print");
    CopyselectiontoClipboard1 = PopEMAIL->addAction("Copy selection to Clipboard");
    EmbeddedImages1 = PopEMAIL->addAction("Export Embedded Images");
    ReDisplay1 = PopEMAIL->addAction("Re-Display");

    PopEMCLOSE = new QMenu(this);
    CloseToPending1 = PopEMCLOSE->addAction("Close To Pending (to continue conversation)");
    CloseToCabinet1 = PopEMCLOSE->addAction("Close To Cabinet (for finished conversation)");
    connect(CloseToPending1, &QAction::triggered, this, [this] { F1.guarded([this] { CloseToPending1Click(); }); });
    connect(CloseToCabinet1, &QAction::triggered, this, [this] { F1.guarded([this] { CloseToCabinet1Click(); }); });
}

void EmailViewPage::CloseToPending1Click()
{
    mail::FileEmail(F1.DD, box::Pending);
    DoCloseEmail();
}

void EmailViewPage::CloseToCabinet1Click()
{
    mail::FileEmail(F1.DD, box::Cabinet);
    DoCloseEmail();
}

void EmailViewPage::ButtonCLOSEEMAILClick()
{
    // An In Box message is never closed without being filed: the menu asks where.
    Cursor &em = *F1.DD.EMemails;
    if (em.active() && !em.isEmpty() && em.asInt(fld::BOX) == box::InBox) {
        PopEMCLOSE->popup(mapToGlobal(QPoint(0, 21)));
        return;
    }
    DoCloseEmail();
}

void EmailViewPage::DoCloseEmail()
{
    F1.topBar()->setEnabled(true);
    F1.OvcButtonHeader1NoClick();
}

}  // namespace wm

#include "ui/main/EmailViewPage.h"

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
}

void EmailViewPage::ButtonCLOSEEMAILClick() { DoCloseEmail(); }

void EmailViewPage::DoCloseEmail()
{
    F1.topBar()->setEnabled(true);
    F1.OvcButtonHeader1NoClick();
}

}  // namespace wm

#include "ui/TPickDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

TPickDialog TPickDialog::PDlg1()
{
    TPickDialog d;
    d.MultiSelect = true;
    d.ToolWindow = true;
    d.Sizeable = false;
    d.OkCaption = "SAVE";
    d.CancelCaption = "Close";
    d.Size = QSize(350, 270);
    return d;
}

int TPickDialog::Execute(UserDialogs &dialogs, QWidget *parent)
{
    QDialog w(parent);
    w.setObjectName("PickDialog");
    w.setWindowTitle(Caption);
    if (ToolWindow) w.setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *lay = new QVBoxLayout(&w);
    auto *title = new QLabel(Title);
    title->setObjectName("title");
    lay->addWidget(title);
    auto *list = new QListWidget;
    list->setObjectName("list");
    list->setSortingEnabled(false);
    list->addItems(PickItems);
    list->setSelectionMode(MultiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    if (list->count() > 0) list->setCurrentRow(0);
    lay->addWidget(list, 1);
    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(OkCaption, QDialogButtonBox::AcceptRole);
    buttons->addButton(CancelCaption, QDialogButtonBox::RejectRole);  // Esc rejects the dialog
    ok->setDefault(true);
    ok->setObjectName("ok");
    lay->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &w, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &w, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &w, &QDialog::accept);
    if (Sizeable) w.resize(Size);
    else w.setFixedSize(Size);
    if (Centred) centreOnScreen(w);
    list->setFocus();
    int result = dialogs.showModal(w);
    QListWidgetItem *cur = list->currentItem();
    PickedItem = cur ? cur->text() : QString();
    return result == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected;
}

}  // namespace wm

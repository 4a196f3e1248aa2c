#include "ui/dialogs/TATTACH.h"

#include "ui/StartFolder.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

TATTACH::TATTACH(UserDialogs &dialogs, QWidget *parent) : QDialog(parent), Dialogs(dialogs)
{
    setObjectName("ATTACH");
    setWindowTitle("  Attach Files");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    LastFolder = startFolder();

    auto *lay = new QVBoxLayout(this);
    ListBox1 = new QListWidget;
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    lay->addWidget(ListBox1, 1);
    auto *buttons = new QHBoxLayout;
    ButtonCLOSE = new QPushButton("CLOSE");
    ButtonADD = new QPushButton("Add");
    ButtonDELETE = new QPushButton("Delete");
    buttons->addWidget(ButtonCLOSE);
    buttons->addStretch(1);
    buttons->addWidget(ButtonADD);
    buttons->addWidget(ButtonDELETE);
    lay->addLayout(buttons);
    for (auto *b : {ButtonCLOSE, ButtonADD, ButtonDELETE}) b->setAutoDefault(false);

    PopATTACH = new QMenu(this);
    AddFile1 = PopATTACH->addAction("Add File");
    DeleteFile1 = PopATTACH->addAction("Delete File");

    connect(ButtonCLOSE, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonADD, &QPushButton::clicked, this, [this] { ButtonADDClick(); });
    connect(ButtonDELETE, &QPushButton::clicked, this, [this] { ButtonDELETEClick(); });
    connect(AddFile1, &QAction::triggered, this, [this] { ButtonADDClick(); });
    connect(DeleteFile1, &QAction::triggered, this, [this] { ButtonDELETEClick(); });
    connect(ListBox1, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopATTACH->popup(ListBox1->viewport()->mapToGlobal(at)); });
    resize(480, 260);
}

void TATTACH::SetUp()
{
    if (ListBox1->count() > 0) ListBox1->setCurrentRow(0);
    ListBox1->setFocus();
}

void TATTACH::Clear() { ListBox1->clear(); }

void TATTACH::AddFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        if (!files().contains(path, Qt::CaseSensitive)) ListBox1->addItem(path);
}

QString TATTACH::CountCaption() const
{
    const int n = ListBox1->count();
    return n == 0 ? QString("Attachments") : "Attachments (" + QString::number(n) + ")";
}

QStringList TATTACH::files() const
{
    QStringList out;
    for (int i = 0; i < ListBox1->count(); ++i) out << ListBox1->item(i)->text();
    return out;
}

void TATTACH::ButtonADDClick()
{
    const QString path = Dialogs.openFile("Select file to attach", startFolder(LastFolder), "All files (*)");
    if (path.isEmpty()) return;
    if (files().contains(path, Qt::CaseSensitive)) {
        Dialogs.message("That file has already been added.");
        return;
    }
    ListBox1->addItem(path);
    LastFolder = QFileInfo(path).absolutePath();
    if (ListBox1->currentRow() < 0) ListBox1->setCurrentRow(0);
}

void TATTACH::ButtonDELETEClick()
{
    const int row = ListBox1->currentRow();
    if (ListBox1->count() == 0 || row < 0) return;
    delete ListBox1->takeItem(row);
    if (ListBox1->count() > 0) ListBox1->setCurrentRow(0);
}

}  // namespace wm

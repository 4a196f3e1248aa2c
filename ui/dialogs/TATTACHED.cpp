#include "ui/dialogs/TATTACHED.h"

#include "mail/MessagePage.h"
#include "store/Names.h"
#include "store/StoreError.h"
#include "text/TextRoutines.h"
#include "ui/DbGrid.h"
#include "ui/StartFolder.h"
#include "ui/WholeFile.h"
#include "ui/dialogs/TADDRESS.h"
#include "ui/dialogs/TATTACHVIEW.h"
#include "ui/StoreText.h"
#include "ui/Guard.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

namespace {

const std::vector<GridColumn> kEntityColumn{{"ENTITY", 300}};
const std::vector<GridColumn> kPathColumn{{"FILEPATH", 520}};


QByteArray bytesOf(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }

DbGrid *list(CursorModel *model, const std::vector<GridColumn> &columns)
{
    auto *grid = new DbGrid(model, columns);
    // One column, named by the panel's heading.
    grid->horizontalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

// A panel headed by a bold caption over a list.
QWidget *panel(QLabel *heading, DbGrid *grid)
{
    auto *w = new QWidget;
    auto *lay = new QVBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    lay->addWidget(heading);
    lay->addWidget(grid, 1);
    return w;
}

bool empty(const Cursor *c) { return !c || !c->active() || c->isEmpty(); }

}  // namespace

TATTACHED::TATTACHED(TDD &dd, UserDialogs &dialogs, QWidget *parent)
    : QDialog(parent), SaveFolder(startFolder()), DD(dd), Dialogs(dialogs)
{
    setObjectName("ATTACHED");
    setWindowTitle("  Attachments");
    auto *lay = new QVBoxLayout(this);
    auto *lists = new QHBoxLayout;
    filesModel = new CursorModel(kEntityColumn, this);
    imagesModel = new CursorModel(kEntityColumn, this);
    OvcDbTable1 = list(filesModel, kEntityColumn);
    OvcDbTable2 = list(imagesModel, kEntityColumn);
    LabelFILES = new QLabel("  FILES:  double click to save");
    LabelIMAGES = new QLabel("  IMAGES:  double click to view");
    lists->addWidget(panel(LabelFILES, OvcDbTable1), 1);
    lists->addWidget(panel(LabelIMAGES, OvcDbTable2), 1);
    lay->addLayout(lists, 1);
    auto *bottom = new QHBoxLayout;
    ButtonCLOSE = new QPushButton("CLOSE");
    ButtonFILTER = new QPushButton(kFilterCaption);
    ButtonFILTER->hide();
    LabelFILTER = new QLabel;
    LabelFILTER->setTextFormat(Qt::PlainText);  // an address line holds "<"
    LabelFILTER->hide();
    for (auto *b : {ButtonCLOSE, ButtonFILTER}) b->setAutoDefault(false);
    bottom->addWidget(ButtonCLOSE);
    bottom->addSpacing(16);
    bottom->addWidget(ButtonFILTER);
    bottom->addSpacing(8);
    bottom->addWidget(LabelFILTER);
    bottom->addStretch(1);
    lay->addLayout(bottom);
    connect(ButtonCLOSE, &QPushButton::clicked, this, &QDialog::reject);
    const GuardedSlots slot(Dialogs, this);
    connect(ButtonFILTER, &QPushButton::clicked, this, slot(&TATTACHED::ButtonFILTERClick));
    connect(OvcDbTable1, &DbGrid::rowActivated, this, slot(&TATTACHED::OvcDbTable1DblClick));
    connect(OvcDbTable2, &DbGrid::rowActivated, this, slot(&TATTACHED::OvcDbTable2DblClick));
    resize(660, 420);
}

void TATTACHED::bindLists()
{
    filesModel->setCursor(DD.EMfiles.get());
    imagesModel->setCursor(DD.EMimages.get());
}

void TATTACHED::SetUp(int64_t emrec)
{
    if (emrec == 0) throw StoreError("There is no message to show the attachments of");
    for (Cursor *c : {DD.EMfiles.get(), DD.EMimages.get(), DD.EMfilesout.get()}) {
        c->setIndex(idx::emrec);
        c->setRange({Value(emrec)});
    }
}

void TATTACHED::SetUpBrowser()
{
    if (!DD.EMimages || !DD.EMimages->active()) throw StoreError("The mail store is not open");
    for (Cursor *c : {DD.EMimages.get(), DD.EMfiles.get()}) {
        c->cancelRange();
        c->setIndex(idx::entity);
        c->first();
    }
    ButtonFILTER->setText(kFilterCaption);
    ButtonFILTER->show();
    LabelFILTER->hide();
    bindLists();
}

void TATTACHED::OvcDbTable1DblClick()
{
    Cursor *files = DD.EMfiles.get();
    if (empty(files)) return;
    const int64_t row = files->rowId();
    // The name as received may hold folders ("../"): only its last part is
    // offered, and only the user's choice decides where the file goes.
    const std::string name = PlainFileName(files->asString(fld::ENTITY));
    const QString path = Dialogs.saveFile("Save file...", startFolder(SaveFolder), fromStore(name), QString());
    if (path.isEmpty()) return;
    const auto bytes = files->readRow(row, {fld::FILE});
    if (bytes.empty()) return;  // deleted meanwhile
    writeWholeFile(path, bytesOf(bytes[0].toString()));
    SaveFolder = folderOf(path);
}

void TATTACHED::OvcDbTable2DblClick()
{
    Cursor *images = DD.EMimages.get();
    if (empty(images) || !ATTACHVIEW) return;
    const std::string name = PlainFileName(images->asString(fld::ENTITY));
    // The sender names the caption only, never the working file.
    const QString path = fromStore(mail::PictureViewFile(DD));
    QFile::remove(path);
    writeWholeFile(path, bytesOf(images->readBlob(fld::FILE)));
    struct RemoveAfter {
        QString path;
        ~RemoveAfter() { QFile::remove(path); }
    } working{path};
    ATTACHVIEW->SetUp(fromStore(name), path, images->rowId());
    centreOnScreen(*ATTACHVIEW);
    Dialogs.showModal(*ATTACHVIEW);
}

void TATTACHED::ButtonFILTERClick()
{
    Cursor &images = *DD.EMimages, &files = *DD.EMfiles;
    if (ButtonFILTER->text() == kFilterCaption) {
        if (!ADDRESS || !ADDRESS->Pick()) return;
        ButtonFILTER->setText(kShowAllCaption);
        LabelFILTER->setText(ADDRESS->SelectedAddress);
        LabelFILTER->show();
        for (Cursor *c : {&images, &files}) {
            c->setIndex(idx::bookrec);
            c->setRange({Value(ADDRESS->SelectedBookRec)});
            c->first();
        }
    } else {
        ButtonFILTER->setText(kFilterCaption);
        LabelFILTER->hide();
        for (Cursor *c : {&images, &files}) {
            c->setIndex(idx::entity);
            c->first();
        }
    }
}

void TATTACHED::done(int r)
{
    try {
        for (Cursor *c : {DD.EMimages.get(), DD.EMfiles.get()})
            if (c && c->active()) c->setIndex(idx::emrec);
    } catch (const std::exception &e) {
        Dialogs.message(errorText(e), UserDialogs::Icon::Error);
    }
    ButtonFILTER->hide();
    ButtonFILTER->setText(kFilterCaption);
    LabelFILTER->hide();
    filesModel->setCursor(nullptr);
    imagesModel->setCursor(nullptr);
    QDialog::done(r);
}

TATTACHED2::TATTACHED2(TDD &dd, QWidget *parent) : QDialog(parent), DD(dd)
{
    setObjectName("ATTACHED2");
    setWindowTitle("  Attachments");
    auto *lay = new QVBoxLayout(this);
    model = new CursorModel(kPathColumn, this);
    OvcDbTable1 = list(model, kPathColumn);
    lay->addWidget(OvcDbTable1, 1);
    LabelPATH = new QLabel;
    LabelPATH->setTextFormat(Qt::PlainText);
    LabelPATH->setWordWrap(true);
    LabelPATH->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelPATH->setMinimumHeight(LabelPATH->fontMetrics().lineSpacing() * 3);
    LabelPATH->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lay->addWidget(LabelPATH);
    auto *bottom = new QHBoxLayout;
    ButtonCLOSE = new QPushButton("CLOSE");
    ButtonCLOSE->setAutoDefault(false);
    bottom->addWidget(ButtonCLOSE);
    bottom->addStretch(1);
    lay->addLayout(bottom);
    connect(ButtonCLOSE, &QPushButton::clicked, this, &QDialog::reject);
    connect(model, &CursorModel::cursorRowChanged, this, [this] { showPath(); });
    resize(560, 300);
}

void TATTACHED2::SetUp()
{
    model->setCursor(DD.EMfilesout.get());
    showPath();
}

void TATTACHED2::showPath()
{
    Cursor *c = model->cursor();
    LabelPATH->setText(empty(c) ? QString() : fromStore(c->asString(fld::FILEPATH)));
}

void TATTACHED2::done(int r)
{
    model->setCursor(nullptr);
    QDialog::done(r);
}

}  // namespace wm

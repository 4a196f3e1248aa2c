#include "ui/main/TodoPage.h"
#include "ui/StoreText.h"

#include "mail/Todo.h"
#include "store/Names.h"
#include "ui/DbGrid.h"
#include "ui/StartFolder.h"
#include "ui/Today.h"
#include "ui/dialogs/TEMAILTODO.h"
#include "ui/main/TF1.h"
#include "ui/main/TodoGrid.h"
#include "ui/Guard.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace wm {

namespace {

std::string local8(const QString &s) { return toStore(s); }
QString fromLocal8(const std::string &s) { return fromStore(s); }
std::string todayText() { return local8(today().toString("yyyy-MM-dd")); }

// Notes are stored with CR LF line ends and edited with plain line feeds.
QString notesShown(const std::string &stored) { return fromLocal8(stored).replace("\r\n", "\n"); }
std::string notesStored(QString shown) { return local8(shown.replace("\n", "\r\n")); }

}  // namespace

TodoPage::TodoPage(TF1 &f1, QWidget *parent) : TitledPage("TO-DO List", parent), F1(f1)
{
    setObjectName("TODO");
    ButtonADDTODO = new QPushButton("Add New Entry");
    ButtonDELTODO = new QPushButton("Delete Entry");
    buttonBar()->addWidget(ButtonADDTODO);
    buttonBar()->addWidget(ButtonDELTODO);

    auto *top = new QHBoxLayout;
    model_ = new TodoModel(this);
    OvcDbTable5 = new TodoGrid(model_);
    OvcDbTable5->setMinimumWidth(560);
    MemoNOTES = new QPlainTextEdit;
    MemoNOTES->setObjectName("NOTES");
    top->addWidget(OvcDbTable5, 3);
    top->addWidget(MemoNOTES, 2);
    body()->addLayout(top, 3);

    auto *bar = new QWidget;
    bar->setObjectName("REFERENCES");
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Mid);
    auto *barLay = new QHBoxLayout(bar);
    barLay->setContentsMargins(4, 2, 4, 2);
    auto *refLabel = new QLabel("    REFERENCES");
    QFont bold = refLabel->font();
    bold.setBold(true);
    refLabel->setFont(bold);
    ButtonATTACHTODOFILE = new QPushButton("Attach Ref");
    ButtonDETACHTODOFILE = new QPushButton("Detach Ref");
    barLay->addWidget(refLabel);
    barLay->addWidget(ButtonATTACHTODOFILE);
    barLay->addWidget(ButtonDETACHTODOFILE);
    barLay->addStretch(1);
    body()->addWidget(bar);
    static const std::vector<GridColumn> kRefColumns{{fld::TYPE, 45}, {fld::NAME, 301}, {fld::REF, 636}};
    refModel_ = new CursorModel(kRefColumns, this);
    OvcDbTable6 = new DbGrid(refModel_, kRefColumns);
    body()->addWidget(OvcDbTable6, 2);
    setFocusProxy(OvcDbTable5);

    openExternally = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    const GuardedSlots handled(F1.edge(), this);
    connect(ButtonADDTODO, &QPushButton::clicked, this, handled(&TodoPage::ButtonADDTODOENTRYClick));
    connect(ButtonDELTODO, &QPushButton::clicked, this, handled(&TodoPage::ButtonDELETETODOENTRYClick));
    connect(ButtonATTACHTODOFILE, &QPushButton::clicked, this, handled(&TodoPage::ButtonATTACHTODOFILEClick));
    connect(ButtonDETACHTODOFILE, &QPushButton::clicked, this, handled(&TodoPage::ButtonDETACHTODOFILEClick));
    connect(OvcDbTable6, &DbGrid::rowActivated, this, handled(&TodoPage::OvcDbTable6DblClick));
    connect(MemoNOTES, &QPlainTextEdit::textChanged, this, [this] { F1.guarded([this] { notesEdited(); }); });
    // The notes are posted when the user leaves them, and before the grid
    // moves to another task.
    MemoNOTES->installEventFilter(this);
    OvcDbTable5->beforeRowChange = [this] { F1.guarded([this] { postTask(); }); };
}

TodoPage::~TodoPage()
{
    if (todoListener_ && F1.DD.TODO1) F1.DD.TODO1->removeListener(todoListener_);
}

DbGrid *TodoPage::grid() const { return OvcDbTable5; }

void TodoPage::bindStore()
{
    model_->setCursor(F1.DD.TODO1.get());
    refModel_->setCursor(F1.DD.TODO2.get());
    if (!todoListener_) todoListener_ = F1.DD.TODO1->addListener([this](const Cursor::Change &) { loadNotes(); });
    loadNotes();
}

bool TodoPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MemoNOTES && event->type() == QEvent::FocusOut) {
        F1.guarded([this] { postTask(); });
    }
    return TitledPage::eventFilter(watched, event);
}

void TodoPage::loadNotes()
{
    Cursor *t = F1.DD.TODO1.get();
    if (loading_ || !t) return;
    loading_ = true;
    const bool any = t->active() && !t->isEmpty();
    const QString shown = any ? notesShown(t->readBlob(fld::NOTES)) : QString();
    // Reloading the same text would put the caret back to the start.
    if (MemoNOTES->toPlainText() != shown) MemoNOTES->setPlainText(shown);
    MemoNOTES->setReadOnly(!any);
    loading_ = false;
}

void TodoPage::notesEdited()
{
    Cursor *t = F1.DD.TODO1.get();
    if (loading_ || !t || !t->active() || t->isEmpty()) return;
    // Kept as an edit of the task until it is posted (leaving the notes, the
    // page or the program), not written at every key.
    if (t->state() == Cursor::State::Browse) t->edit();
    loading_ = true;
    t->setField(fld::NOTES, notesStored(MemoNOTES->toPlainText()));
    loading_ = false;
}

void TodoPage::postEdits()
{
    OvcDbTable5->commitOpenEditor();
    postTask();
}

void TodoPage::postTask()
{
    Cursor *t = F1.DD.TODO1.get();
    if (t && t->active() && t->state() != Cursor::State::Browse) t->post();
}

void TodoPage::ButtonADDTODOENTRYClick()
{
    postEdits();
    mail::AddTodoEntry(F1.DD, todayText());
    const int row = model_->rowOf(F1.DD.TODO1->rowId());
    if (row < 0) return;
    const QModelIndex task = model_->index(row, TodoModel::ColTask);
    OvcDbTable5->setFocus();
    OvcDbTable5->setCurrentIndex(task);
    OvcDbTable5->edit(task);
}

void TodoPage::ButtonDELETETODOENTRYClick()
{
    postEdits();
    if (F1.DD.TODO1->recordCount() == 0) return;
    if (!F1.Dialogs.question("DELETE TASK", "Are you sure you want to delete this task?")) return;
    mail::DeleteTodoEntry(F1.DD, F1.DD.TODO1->asInt(fld::ID));
}

void TodoPage::ButtonATTACHTODOFILEClick()
{
    postEdits();
    if (F1.DD.TODO1->recordCount() == 0) return;
    const QString path = F1.Dialogs.openFile("Attach file...", startFolder(F1.LastAttachFolder), "All files (*)");
    if (path.isEmpty()) return;
    const QFileInfo file(path);
    mail::AttachTodoFile(F1.DD, F1.DD.TODO1->asInt(fld::ID), local8(file.absoluteFilePath()));
    F1.LastAttachFolder = file.absolutePath();
}

void TodoPage::ButtonDETACHTODOFILEClick()
{
    postEdits();
    if (F1.DD.TODO2->isEmpty()) return;
    if (!F1.Dialogs.question("DETACH REFERENCE", "Are you sure you want to detach this reference?")) return;
    mail::DetachTodoRef(F1.DD, F1.DD.TODO2->rowId());
}

void TodoPage::OvcDbTable6DblClick()
{
    Cursor &refs = *F1.DD.TODO2;
    if (refs.isEmpty()) return;
    const std::string type = refs.asString(fld::TYPE);
    if (type == refType::File) {
        const QString path = fromLocal8(refs.asString(fld::REF));
        if (!QFileInfo(path).isFile()) {
            F1.Dialogs.message("File is no longer in that location - it may have been moved or deleted.");
            return;
        }
        if (!openExternally(path)) F1.Dialogs.message("Error:  No program could open " + path);
        return;
    }
    if (type != refType::Email) return;
    if (const int64_t emrec = mail::FindTodoEmail(F1.DD, refs.rowId())) {
        // The message opens from the list: it stands on it first.
        Cursor &em = *F1.DD.EMemails;
        if (em.indexName() != idx::emrec) em.setIndex(idx::emrec);
        if (em.findKey({emrec})) F1.openCurrentEmail();
        return;
    }
    // A message deleted since it was linked leaves its reference behind.
    if (refs.asInt(fld::EMAILNUM) > 0) F1.Dialogs.message("Email is no longer stored - it may have been deleted.");
}

void TodoPage::AttachemailtoExistingToDoItem1Click()
{
    if (F1.DD.EMemails->isEmpty() || !F1.EMAILTODO) return;
    const int64_t emrec = F1.DD.EMemails->asInt(fld::EMREC);
    postEdits();
    if (F1.DD.TODO1->recordCount() == 0) {
        F1.Dialogs.message("There are no ToDo items.");
        return;
    }
    F1.EMAILTODO->SetUp(0);
    centreOnScreen(*F1.EMAILTODO);
    F1.Dialogs.showModal(*F1.EMAILTODO);
    if (F1.EMAILTODO->Tag != TEMAILTODO::Saved) return;
    mail::AttachEmailToTodo(F1.DD, F1.DD.TODO1->asInt(fld::ID), emrec);
}

void TodoPage::AttachemailtoNewToDoItem1Click()
{
    if (F1.DD.EMemails->isEmpty() || !F1.EMAILTODO) return;
    const int64_t emrec = F1.DD.EMemails->asInt(fld::EMREC);
    postEdits();
    F1.EMAILTODO->SetUp(1, fromLocal8(F1.DD.EMemails->asString(fld::SUBJECT)));
    centreOnScreen(*F1.EMAILTODO);
    F1.Dialogs.showModal(*F1.EMAILTODO);
    if (F1.EMAILTODO->Tag != TEMAILTODO::Saved) return;
    mail::NewTodoFromEmail(F1.DD, emrec, F1.EMAILTODO->taskText(), todayText());
}

}  // namespace wm

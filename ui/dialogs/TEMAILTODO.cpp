#include "ui/dialogs/TEMAILTODO.h"
#include "ui/StoreText.h"

#include "ui/CursorModel.h"
#include "ui/DbGrid.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

namespace {

// A task name is one line of at most 250 characters: line breaks typed or
// pasted become nothing, and what goes past the limit is cut.
class TaskMemo : public QPlainTextEdit {
public:
    TaskMemo()
    {
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            QString t = toPlainText();
            QString clean = t;
            clean.remove(QChar('\n')).remove(QChar('\r')).remove(QChar::ParagraphSeparator);
            clean.truncate(TEMAILTODO::kMaxTask);
            if (clean == t) return;
            const QSignalBlocker block(this);
            setPlainText(clean);
            moveCursor(QTextCursor::End);
        });
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            e->ignore();  // the window's default button takes it
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
};

}  // namespace

TEMAILTODO::TEMAILTODO(TDD &dd, QWidget *parent) : QDialog(parent), DD(dd)
{
    setObjectName("EMAILTODO");
    // No title-bar buttons: the window closes through its own.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedWidth(340);
    auto *lay = new QVBoxLayout(this);

    PanelCHOOSE = new QWidget;
    auto *choose = new QVBoxLayout(PanelCHOOSE);
    choose->setContentsMargins(0, 0, 0, 0);
    static const std::vector<GridColumn> kColumns{{"TASK", 308}};
    model_ = new CursorModel(kColumns, this);
    OvcDbTable1 = new DbGrid(model_, kColumns);
    choose->addWidget(OvcDbTable1);
    connect(OvcDbTable1, &DbGrid::rowActivated, this, &TEMAILTODO::ButtonSAVEClick);

    PanelNEW = new QWidget;
    auto *fresh = new QVBoxLayout(PanelNEW);
    fresh->setContentsMargins(0, 0, 0, 0);
    LabelTASK = new QLabel("TASK NAME");
    MemoTASK = new TaskMemo;
    fresh->addWidget(LabelTASK);
    fresh->addWidget(MemoTASK);

    lay->addWidget(PanelCHOOSE, 1);
    lay->addWidget(PanelNEW, 1);
    auto *buttons = new QHBoxLayout;
    ButtonSAVE = new QPushButton("SAVE");
    ButtonCANCEL = new QPushButton("Cancel");
    ButtonSAVE->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ButtonSAVE);
    buttons->addWidget(ButtonCANCEL);
    lay->addLayout(buttons);
    connect(ButtonSAVE, &QPushButton::clicked, this, &TEMAILTODO::ButtonSAVEClick);
    connect(ButtonCANCEL, &QPushButton::clicked, this, &TEMAILTODO::ButtonCANCELClick);
}

void TEMAILTODO::bindStore() { model_->setCursor(DD.TODO1.get()); }

void TEMAILTODO::SetUp(int mode, const QString &subject)
{
    Tag = NotSaved;
    if (mode == 1) {
        MemoTASK->clear();
        MemoTASK->setPlainText(subject);
        PanelCHOOSE->hide();
        PanelNEW->show();
        ButtonSAVE->setText("SAVE");
        setWindowTitle("  Create New ToDo Item");
        setFixedHeight(197);
        MemoTASK->moveCursor(QTextCursor::End);
        MemoTASK->setFocus();
    } else {
        if (DD.TODO1->active()) DD.TODO1->first();
        PanelNEW->hide();
        PanelCHOOSE->show();
        ButtonSAVE->setText("SELECT");
        setWindowTitle("  Select ToDo Item");
        setFixedHeight(360);
        OvcDbTable1->setFocus();
    }
}

bool TEMAILTODO::choosing() const { return !PanelCHOOSE->isHidden(); }

std::string TEMAILTODO::taskText() const { return toStore(MemoTASK->toPlainText()); }

void TEMAILTODO::ButtonSAVEClick()
{
    if (!choosing() && MemoTASK->toPlainText().isEmpty()) return;
    Tag = Saved;
    accept();
}

}  // namespace wm

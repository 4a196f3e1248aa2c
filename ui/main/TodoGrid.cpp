#include "ui/main/TodoGrid.h"
#include "ui/StoreText.h"

#include "store/Names.h"

#include <QDateEdit>
#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimeEdit>

#include <cmath>

namespace wm {

namespace {

constexpr int kTaskWidth = 250;

std::string local8(const QString &s) { return toStore(s); }

// Editors of the task cells, dressed as editing cells are.
class TodoDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QPointer<QWidget> editor;       // the open one, if any
    QPersistentModelIndex editing;  // its cell, wherever storing it moves the row

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        QWidget *w = nullptr;
        switch (index.column()) {
        case TodoModel::ColOrder: {
            auto *e = new QLineEdit(parent);
            auto *v = new QDoubleValidator(-999999.99, 999999.99, 2, e);
            v->setNotation(QDoubleValidator::StandardNotation);
            v->setLocale(QLocale::c());
            e->setValidator(v);
            w = e;
            break;
        }
        case TodoModel::ColTask: {
            auto *e = new QLineEdit(parent);
            e->setMaxLength(kTaskWidth);
            w = e;
            break;
        }
        case TodoModel::ColDueDate: {
            auto *e = new QDateEdit(parent);
            e->setDisplayFormat("dd/MM/yyyy");
            e->setCalendarPopup(true);
            w = e;
            break;
        }
        case TodoModel::ColDueTime: {
            auto *e = new QTimeEdit(parent);
            e->setDisplayFormat("HH:mm");
            w = e;
            break;
        }
        default:
            return nullptr;
        }
        w->setStyleSheet("background-color: yellow; color: blue;");
        const_cast<TodoDelegate *>(this)->editor = w;
        const_cast<TodoDelegate *>(this)->editing = index;
        return w;
    }
    void destroyEditor(QWidget *w, const QModelIndex &index) const override
    {
        if (w == editor) const_cast<TodoDelegate *>(this)->editor = nullptr;
        QStyledItemDelegate::destroyEditor(w, index);
    }
    void setEditorData(QWidget *w, const QModelIndex &index) const override
    {
        const QVariant v = index.data(Qt::EditRole);
        if (auto *d = qobject_cast<QDateEdit *>(w))
            d->setDate(v.toDate().isValid() ? v.toDate() : QDate::currentDate());
        else if (auto *t = qobject_cast<QTimeEdit *>(w)) t->setTime(v.toTime().isValid() ? v.toTime() : QTime(0, 0));
        else if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(v.toString());
    }
    void setModelData(QWidget *w, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *d = qobject_cast<QDateEdit *>(w)) model->setData(index, d->date(), Qt::EditRole);
        else if (auto *t = qobject_cast<QTimeEdit *>(w)) model->setData(index, t->time(), Qt::EditRole);
        else if (auto *e = qobject_cast<QLineEdit *>(w)) model->setData(index, e->text(), Qt::EditRole);
    }
};

}  // namespace

QString orderText(double v)
{
    if (v == 0) return {};
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::DefaultNumberOptions);          // with the thousands separator
    QString s = c.toString(std::round(v * 100) / 100, 'f', 2);  // "1,234.50"
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
    return s;
}

const std::vector<GridColumn> &TodoModel::taskColumns()
{
    static const std::vector<GridColumn> kColumns{{fld::ORDER, 64, Qt::AlignRight | Qt::AlignVCenter},
                                                  {fld::DONE, 34, Qt::AlignCenter},
                                                  {fld::TASK, 325},
                                                  {fld::DUEDATE, 64},
                                                  {fld::DUETIME, 64}};
    return kColumns;
}

TodoModel::TodoModel(QObject *parent) : CursorModel(taskColumns(), parent) {}

QVariant TodoModel::data(const QModelIndex &index, int role) const
{
    const QVariant raw = CursorModel::data(index, Qt::DisplayRole);
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::CheckStateRole)
        return CursorModel::data(index, role);
    const QString s = raw.toString();
    switch (index.column()) {
    case ColOrder:
        if (role == Qt::EditRole) return s.toDouble() == 0 ? QString() : QString::number(s.toDouble(), 'f', 2);
        return role == Qt::DisplayRole ? orderText(s.toDouble()) : QVariant();
    case ColDone:
        if (role == Qt::CheckStateRole) return s.toInt() ? Qt::Checked : Qt::Unchecked;
        return {};
    case ColDueDate: {
        const QDate d = QDate::fromString(s.left(10), "yyyy-MM-dd");
        if (role == Qt::EditRole) return d;
        return role == Qt::DisplayRole ? (d.isValid() ? d.toString("dd/MM/yyyy") : QString()) : QVariant();
    }
    case ColDueTime: {
        const QTime t = QTime::fromString(s.left(5), "HH:mm");
        if (role == Qt::EditRole) return t;
        return role == Qt::DisplayRole ? (t.isValid() ? t.toString("HH:mm") : QString()) : QVariant();
    }
    default:
        return role == Qt::CheckStateRole ? QVariant() : raw;
    }
}

Qt::ItemFlags TodoModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = CursorModel::flags(index);
    if (!index.isValid()) return f;
    if (index.column() == ColDone) return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}

bool TodoModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Cursor *c = cursor();
    if (!index.isValid() || !c || !c->active()) return false;
    if (beforeWrite) beforeWrite();
    const int64_t rowid = rowIdAt(index.row());
    if (c->state() != Cursor::State::Browse && c->rowId() != rowid) c->post();
    if (c->state() == Cursor::State::Browse) {
        if (c->rowId() != rowid && !c->gotoRow(rowid)) return false;
        c->edit();
    }
    switch (index.column()) {
    case ColOrder:
        if (role != Qt::EditRole) return false;
        c->setField(fld::ORDER, QLocale::c().toDouble(value.toString().remove(',')));
        break;
    case ColDone:
        if (role != Qt::CheckStateRole) return false;
        c->setField(fld::DONE, Qt::CheckState(value.toInt()) == Qt::Checked);
        break;
    case ColTask:
        c->setField(fld::TASK, local8(value.toString()));
        break;
    case ColDueDate: {
        const QDate d = value.toDate();
        c->setField(fld::DUEDATE, d.isValid() ? local8(d.toString("yyyy-MM-dd")) : std::string());
        break;
    }
    case ColDueTime: {
        const QTime t = value.toTime();
        c->setField(fld::DUETIME, t.isValid() ? local8(t.toString("HH:mm:ss")) : std::string());
        break;
    }
    default:
        return false;
    }
    c->post();
    emit dataChanged(index, index);
    return true;
}

TodoGrid::TodoGrid(TodoModel *model, QWidget *parent) : DbGrid(model, TodoModel::taskColumns(), parent)
{
    setItemDelegate(new TodoDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
}

void TodoGrid::commitOpenEditor()
{
    auto *d = static_cast<TodoDelegate *>(itemDelegate());
    // Only an editor the view still holds open has anything to store.
    if (!d->editor || state() != QAbstractItemView::EditingState || !d->editor->isVisible()) return;
    QWidget *e = d->editor;
    commitData(e);
    // Storing the cell may have moved the row and closed the editor already.
    if (d->editor == e) closeEditor(e, QAbstractItemDelegate::NoHint);
}

void TodoGrid::nextCell(const QModelIndex &from)
{
    const QModelIndex cur = from.isValid() ? from : currentIndex();
    if (!cur.isValid()) return;
    int row = cur.row(), col = cur.column() + 1;
    if (col >= model()->columnCount()) {
        col = 0;
        if (++row >= model()->rowCount()) return;
    }
    setCurrentIndex(model()->index(row, col));
}

void TodoGrid::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        nextCell({});
        return;
    }
    QTableView::keyPressEvent(e);  // not the lists' Enter, which opens a row
}

void TodoGrid::mouseDoubleClickEvent(QMouseEvent *e) { QTableView::mouseDoubleClickEvent(e); }

void TodoGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (current.row() != previous.row() && beforeRowChange) beforeRowChange();
    QTableView::currentChanged(current, previous);
}

void TodoGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter in an editor stores the cell and goes on to the next one.
    const bool next = hint == QAbstractItemDelegate::SubmitModelCache;
    const QModelIndex edited = static_cast<TodoDelegate *>(itemDelegate())->editing;
    QTableView::closeEditor(editor, next ? QAbstractItemDelegate::NoHint : hint);
    if (next) nextCell(edited);
}

}  // namespace wm

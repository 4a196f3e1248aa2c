#include "ui/DbGrid.h"

#include "ui/QueryModel.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace wm {

DbGrid::DbGrid(QAbstractItemModel *model, const std::vector<GridColumn> &columns, QWidget *parent) : QTableView(parent)
{
    setModel(model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    // The columns have fixed pixel widths: a compact font, clipped not elided.
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    setFont(f);
    horizontalHeader()->setFont(f);
    setTextElideMode(Qt::ElideNone);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (size_t i = 0; i < columns.size(); ++i) setColumnWidth(int(i), columns[i].width);
    setContextMenuPolicy(Qt::DefaultContextMenu);

    if (auto *cm = qobject_cast<CursorModel *>(model)) {
        // The cursor follows the grid, and the grid the cursor.
        connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this, cm](const QModelIndex &cur) {
            if (syncing_ || cm->followingCursor() || !cur.isValid() || !cm->cursor() || !cm->cursor()->active()) return;
            syncing_ = true;
            cm->cursor()->gotoRow(cm->rowIdAt(cur.row()));
            syncing_ = false;
        });
        connect(cm, &CursorModel::cursorRowChanged, this, [this](int row) {
            if (syncing_) return;
            syncing_ = true;
            if (row < 0) {
                selectionModel()->clearCurrentIndex();
            } else {
                QModelIndex idx = this->model()->index(row, 0);
                selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                scrollTo(idx);
            }
            syncing_ = false;
        });
    } else if (auto *qm = qobject_cast<QueryModel *>(model)) {
        // The query's current row follows the grid.
        connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [qm](const QModelIndex &cur) {
            if (cur.isValid() && qm->query() && qm->query()->active()) qm->query()->moveTo(size_t(cur.row()));
        });
    }
}

void DbGrid::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton) {
        // The press becomes a left click at the same place, so the menu acts
        // on the row under the pointer.
        QMouseEvent left(QEvent::MouseButtonPress, e->position(), e->scenePosition(), e->globalPosition(),
                         Qt::LeftButton, Qt::LeftButton, e->modifiers());
        QTableView::mousePressEvent(&left);
        QMouseEvent release(QEvent::MouseButtonRelease, e->position(), e->scenePosition(), e->globalPosition(),
                            Qt::LeftButton, Qt::NoButton, e->modifiers());
        QTableView::mouseReleaseEvent(&release);
        return;
    }
    QTableView::mousePressEvent(e);
}

void DbGrid::contextMenuEvent(QContextMenuEvent *e)
{
    if (menu_) menu_->popup(e->globalPos());
}

void DbGrid::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        emit rowActivated();
        return;
    }
    QTableView::keyPressEvent(e);
}

void DbGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    QModelIndex idx = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && idx.isValid()) {
        if (idx.row() != currentIndex().row())  // open the row under the pointer
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        emit rowActivated();
        return;
    }
    QTableView::mouseDoubleClickEvent(e);
}

}  // namespace wm

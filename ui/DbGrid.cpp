#include "ui/DbGrid.h"

#include "ui/QueryModel.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <algorithm>

namespace wm {

namespace {

// Paints a cell as the lists need it (the row highlighted when selected, the
// text clipped to the cell) with each text laid out once and kept: the
// style's own item painting lays out every cell's text again at each paint,
// which made a list taking a new row every few milliseconds spend its time
// shaping text.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup cg = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        if (selected) p->fillRect(option.rect, option.palette.brush(cg, QPalette::Highlight));
        // The current row of a focused list gets a frame: the place the keys act on.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
            p->save();
            QPen pen(option.palette.color(cg, selected ? QPalette::HighlightedText : QPalette::Highlight));
            pen.setStyle(Qt::DotLine);
            p->setPen(pen);
            p->drawRect(option.rect.adjusted(0, 0, -1, -1));
            p->restore();
        }
        QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) return;
        QFont font = option.font;
        if (index.data(Qt::FontRole).value<QFont>().bold()) font.setBold(true);
        const QStaticText &st = laidOut(text, font);
        const int margin = 3;
        QRect r = option.rect.adjusted(margin, 0, -margin, 0);
        Qt::Alignment align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
        qreal x = r.left();
        if (align & Qt::AlignHCenter) x = r.left() + (r.width() - st.size().width()) / 2;
        else if (align & Qt::AlignRight) x = r.right() - st.size().width();
        qreal y = r.top() + (r.height() - st.size().height()) / 2;
        p->save();
        p->setClipRect(r);
        p->setFont(font);
        p->setPen(option.palette.color(cg, selected ? QPalette::HighlightedText : QPalette::Text));
        p->drawStaticText(QPointF(x, y), st);
        p->restore();
    }

private:
    const QStaticText &laidOut(const QString &text, const QFont &font) const
    {
        if (font.family() != font_.family() || font.pointSizeF() != font_.pointSizeF()) {
            cache_[0].clear();
            cache_[1].clear();
            font_ = font;
        }
        auto &cache = cache_[font.bold() ? 1 : 0];
        auto it = cache.find(text);
        if (it != cache.end()) return *it;
        if (cache.size() >= 4000) cache.clear();  // a few screens of cells
        QStaticText st(text);
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), font);
        return *cache.insert(text, st);
    }
    mutable QHash<QString, QStaticText> cache_[2];  // plain, bold
    mutable QFont font_;
};

}  // namespace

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
    for (size_t i = 0; i < columns.size(); ++i) {
        setColumnWidth(int(i), columns[i].width);
        // The subject takes the room the other columns leave.
        if (columns[i].field == QLatin1String("SUBJECT"))
            horizontalHeader()->setSectionResizeMode(int(i), QHeaderView::Stretch);
    }
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setItemDelegate(new GridDelegate(this));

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
                // The current column stays: a grid edited in place keeps its cell.
                QModelIndex idx = this->model()->index(row, std::max(0, currentIndex().column()));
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

void DbGrid::allowManyRows() { setSelectionMode(QAbstractItemView::ExtendedSelection); }

std::vector<int64_t> DbGrid::selectedRowIds() const
{
    std::vector<int64_t> ids;
    auto *cm = qobject_cast<CursorModel *>(model());
    if (!cm) return ids;
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &r : rows)
        if (int64_t id = cm->rowIdAt(r.row())) ids.push_back(id);
    if (ids.empty() && currentIndex().isValid())
        if (int64_t id = cm->rowIdAt(currentIndex().row())) ids.push_back(id);
    return ids;
}

void DbGrid::allowSorting(const QStringList &sortable)
{
    auto *cm = qobject_cast<CursorModel *>(model());
    auto *qm = qobject_cast<QueryModel *>(model());
    if (!cm && !qm) return;
    sortable_ = sortable;
    QHeaderView *h = horizontalHeader();
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(true);
    connect(h, &QHeaderView::sectionClicked, this, [this, cm](int section) {
        const auto &columns = *sortColumns();
        if (size_t(section) >= columns.size()) return;
        const QString field = columns[size_t(section)].field;
        if (!sortable_.contains(field)) {
            showSort();
            return;
        }
        // Again on the same heading reverses; a new one starts with the
        // newest dates or A to Z.
        const bool desc = field == sortField() ? !sortDescending() : isDateField(field);
        if (cm) cm->setSort(field, desc);
        else {
            showSort();  // until the query's new order shows
            emit sortRequested(field, desc);
        }
    });
    if (cm) connect(cm, &CursorModel::sortChanged, this, &DbGrid::showSort);
    else connect(qm, &QueryModel::sortChanged, this, &DbGrid::showSort);
    showSort();
}

const std::vector<GridColumn> *DbGrid::sortColumns() const
{
    if (auto *cm = qobject_cast<CursorModel *>(model())) return &cm->columns();
    if (auto *qm = qobject_cast<QueryModel *>(model())) return &qm->columns();
    static const std::vector<GridColumn> none;
    return &none;
}

QString DbGrid::sortField() const
{
    if (auto *cm = qobject_cast<CursorModel *>(model())) return cm->sortField();
    if (auto *qm = qobject_cast<QueryModel *>(model())) return qm->sortField();
    return {};
}

bool DbGrid::sortDescending() const
{
    if (auto *cm = qobject_cast<CursorModel *>(model())) return cm->sortDescending();
    if (auto *qm = qobject_cast<QueryModel *>(model())) return qm->sortDescending();
    return false;
}

void DbGrid::showSort()
{
    const auto &columns = *sortColumns();
    int section = -1;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].field == sortField()) section = int(i);
    // Qt shows a descending sort with the arrow down.
    horizontalHeader()->setSortIndicator(section, sortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void DbGrid::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton) {
        // A press inside the selection keeps it: the menu acts on all of it.
        const QModelIndex at = indexAt(e->position().toPoint());
        if (at.isValid() && selectionModel()->isRowSelected(at.row(), {}) &&
            selectionModel()->selectedRows().size() > 1) {
            selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
            return;
        }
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
    if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier) {
        emit deleteKey();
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

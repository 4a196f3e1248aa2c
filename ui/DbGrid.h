#pragma once
// A read-only list grid: whole-row selection, fixed column widths, the
// current row kept in step with the cursor, a right-button press that first
// makes the row under the pointer current, and Enter acting as a double-click.
#include "ui/CursorModel.h"

#include <QStringList>
#include <QTableView>

class QMenu;

namespace wm {

class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QAbstractItemModel *model, const std::vector<GridColumn> &columns, QWidget *parent = nullptr);

    void setPopupMenu(QMenu *menu) { menu_ = menu; }
    QMenu *popupMenu() const { return menu_; }

    // Several rows at once: Shift and Ctrl extend the selection.
    void allowManyRows();
    // The row ids (CursorModel) of the selected rows in list order; the
    // current row's when none is selected; empty on an empty list.
    std::vector<int64_t> selectedRowIds() const;
    // A click on a heading sorts by that column (those of sortable), again
    // reverses; the model's sort shows in the heading. A list over a query
    // asks for the sort (sortRequested): its query is made elsewhere.
    void allowSorting(const QStringList &sortable);

signals:
    void sortRequested(const QString &field, bool descending);
    void rowActivated();  // double-click or Enter
    void deleteKey();     // the Delete key on the list

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    void showSort();
    // The model's columns and sort, whichever kind of model it is.
    const std::vector<GridColumn> *sortColumns() const;
    QString sortField() const;
    bool sortDescending() const;

    QMenu *menu_ = nullptr;
    QStringList sortable_;
    bool syncing_ = false;
};

}  // namespace wm

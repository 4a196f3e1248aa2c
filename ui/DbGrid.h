#pragma once
// A read-only list grid: whole-row selection, fixed column widths, the
// current row kept in step with the cursor, a right-button press that first
// makes the row under the pointer current, and Enter acting as a double-click.
#include "ui/CursorModel.h"

#include <QTableView>

class QMenu;

namespace wm {

class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QAbstractItemModel *model, const std::vector<GridColumn> &columns, QWidget *parent = nullptr);

    void setPopupMenu(QMenu *menu) { menu_ = menu; }
    QMenu *popupMenu() const { return menu_; }

signals:
    void rowActivated();  // double-click or Enter

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    QMenu *menu_ = nullptr;
    bool syncing_ = false;
};

}  // namespace wm

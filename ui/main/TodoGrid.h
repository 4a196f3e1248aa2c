#pragma once
// The to-do page's task grid: the list of TODO1 with its cells edited in
// place. A cell being edited is yellow with blue text; Enter stores it and
// moves to the next cell. Every stored cell is posted at once.
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"

#include <functional>

namespace wm {

class TodoModel : public CursorModel {
    Q_OBJECT
public:
    explicit TodoModel(QObject *parent = nullptr);
    static const std::vector<GridColumn> &taskColumns();
    enum Column { ColOrder = 0, ColDone, ColTask, ColDueDate, ColDueTime };

    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Called before a cell is written, so an unposted edit of the task (its
    // notes) is posted with it and not lost.
    std::function<void()> beforeWrite;
};

// ORDER as the picture "###,###.##" shows it: thousands grouped, at most two
// decimals, nothing for zero.
QString orderText(double v);

class TodoGrid : public DbGrid {
    Q_OBJECT
public:
    explicit TodoGrid(TodoModel *model, QWidget *parent = nullptr);
    // Stores the cell being edited, if any.
    void commitOpenEditor();
    // Called before the current row changes (the cursor must be free to move).
    std::function<void()> beforeRowChange;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // The cell after from (the current one when invalid), on to the next row.
    void nextCell(const QModelIndex &from);
};

}  // namespace wm

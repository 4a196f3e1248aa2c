#include "ui/ListSort.h"

#include "store/Names.h"

#include <QAction>
#include <QKeySequence>

namespace wm {

QStringList sortableColumns() { return {"DATE", "SENT", "ADDRESS", "SUBJECT", "SIZE"}; }

std::string boxListName(int b) { return b == box::InBox ? "INBOX" : b == box::Pending ? "PENDING" : "CABINET"; }

std::pair<QString, bool> readListSort(TDD &dd, const std::string &list, const std::vector<GridColumn> &columns)
{
    const QString v = QString::fromStdString(dd.CONFIGread("SORT" + list)).trimmed().toUpper();
    const QString field = v.section(' ', 0, 0);
    for (const auto &c : columns)
        if (c.field == field && sortableColumns().contains(field)) return {field, v.endsWith(" DESC")};
    return {"DATE", true};
}

void loadListSort(TDD &dd, const std::string &list, CursorModel &model)
{
    const auto [field, desc] = readListSort(dd, list, model.columns());
    model.setSort(field, desc);
}

void saveListSort(TDD &dd, const std::string &list, const CursorModel &model)
{
    writeListSort(dd, list, model.sortField(), model.sortDescending());
}

void writeListSort(TDD &dd, const std::string &list, const QString &field, bool descending)
{
    Cursor *config = dd.Config.get();
    if (!config || !config->active()) return;
    const std::string name = "SORT" + list;
    const std::string value = field.toStdString() + (descending ? " DESC" : "");
    // A store made before sorting has no such row yet.
    if (config->findKey({name})) {
        if (config->asString(fld::Value) == value) return;
        config->edit();
    } else {
        int64_t id = 0;
        Statement st = config->database().prepare("SELECT max(" + quoteIdent(fld::ID) + ") FROM " +
                                                  quoteIdent(config->table().name));
        if (st.step()) id = st.columnInt(0);
        config->insert();
        config->setField(fld::ID, id + 1);
        config->setField(fld::Name, name);
    }
    config->setField(fld::Value, value);
    config->post();
}

void showDeleteKey(QAction *a)
{
    a->setShortcut(QKeySequence(Qt::Key_Delete));
    a->setShortcutContext(Qt::WidgetShortcut);
}

}  // namespace wm

#include "ui/ListSort.h"

#include "store/Names.h"

#include <QAction>
#include <QKeySequence>

namespace wm {

QStringList sortableColumns() { return {"DATE", "SENT", "ADDRESS", "SUBJECT", "SIZE"}; }

std::string boxListName(int b) { return b == box::InBox ? "INBOX" : b == box::Pending ? "PENDING" : "CABINET"; }

void loadListSort(TDD &dd, const std::string &list, CursorModel &model)
{
    const QString v = QString::fromStdString(dd.CONFIGread("SORT" + list)).trimmed().toUpper();
    QString field = v.section(' ', 0, 0);
    bool desc = v.endsWith(" DESC");
    bool listed = false;
    for (const auto &c : model.columns()) listed = listed || (c.field == field && sortableColumns().contains(field));
    if (!listed) field = "DATE", desc = true;
    model.setSort(field, desc);
}

void saveListSort(TDD &dd, const std::string &list, const CursorModel &model)
{
    Cursor *config = dd.Config.get();
    if (!config || !config->active()) return;
    const std::string name = "SORT" + list;
    const std::string value = model.sortField().toStdString() + (model.sortDescending() ? " DESC" : "");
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

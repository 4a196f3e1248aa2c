#pragma once
// The lists' sorts, remembered per list in a Config row (SORT + the list's
// name: "SENT", "SIZE DESC"), and the small things every message list shares.
#include "store/TDD.h"
#include "ui/CursorModel.h"

#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QAction;

namespace wm {

// The columns a message list sorts by.
QStringList sortableColumns();
// "INBOX", "PENDING" or "CABINET" for EMemails.BOX 1, 2 or 4.
std::string boxListName(int box);
// The list's remembered sort: its field and whether descending (newest DATE
// first when none is remembered or the remembered one names no sortable
// column among columns).
std::pair<QString, bool> readListSort(TDD &dd, const std::string &list, const std::vector<GridColumn> &columns);
void writeListSort(TDD &dd, const std::string &list, const QString &field, bool descending);
// Puts the list's remembered sort on the model.
void loadListSort(TDD &dd, const std::string &list, CursorModel &model);
void saveListSort(TDD &dd, const std::string &list, const CursorModel &model);
// Shows Delete as the menu entry's key (the list itself takes the key).
void showDeleteKey(QAction *a);

}  // namespace wm

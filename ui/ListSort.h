#pragma once
// The lists' sorts, remembered per list in a Config row (SORT + the list's
// name: "SENT", "SIZE DESC"), and the small things every message list shares.
#include "store/TDD.h"
#include "ui/CursorModel.h"

#include <QStringList>

#include <string>

class QAction;

namespace wm {

// The columns a message list sorts by.
QStringList sortableColumns();
// "INBOX", "PENDING" or "CABINET" for EMemails.BOX 1, 2 or 4.
std::string boxListName(int box);
// Puts the list's remembered sort on the model (newest DATE first when none
// is remembered or the remembered one names no column of the list).
void loadListSort(TDD &dd, const std::string &list, CursorModel &model);
void saveListSort(TDD &dd, const std::string &list, const CursorModel &model);
// Shows Delete as the menu entry's key (the list itself takes the key).
void showDeleteKey(QAction *a);

}  // namespace wm

#pragma once
// Reading a menu as the user sees it: its captions in order and the item
// under a caption.
#include <QAction>
#include <QMenu>
#include <QStringList>

namespace wm::test {

// The captions in order, "-" for a separator.
inline QStringList menuItems(const QMenu *m)
{
    QStringList out;
    for (QAction *a : m->actions()) out << (a->isSeparator() ? "-" : a->text());
    return out;
}

// The item with this caption, or null.
inline QAction *menuItem(const QMenu *m, const QString &caption)
{
    for (QAction *a : m->actions())
        if (!a->isSeparator() && a->text() == caption) return a;
    return nullptr;
}

}  // namespace wm::test

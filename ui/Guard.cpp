#include "ui/Guard.h"

#include "store/Cursor.h"
#include "ui/StoreText.h"

namespace wm {

QString errorText(const std::exception &e) { return "Error:  " + fromStore(e.what()); }

bool guarded(UserDialogs &dialogs, const std::function<void()> &action, const std::function<void()> &cancelPending)
{
    try {
        action();
        return true;
    } catch (const std::exception &e) {
        if (cancelPending) cancelPending();
        dialogs.message(errorText(e), UserDialogs::Icon::Error);
        return false;
    }
}

void cancelEdit(Cursor *c)
{
    if (c && c->active() && (c->state() == Cursor::State::Edit || c->state() == Cursor::State::Insert)) c->cancel();
}

}  // namespace wm

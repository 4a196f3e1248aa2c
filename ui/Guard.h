#pragma once
// The one edge where a failed action meets the person: whatever a handler
// throws ends that action and is shown once, in an error box, with the
// prefix the program's messages use. Below this edge errors state facts.
#include "ui/UserDialogs.h"

#include <exception>
#include <functional>
#include <utility>

namespace wm {

class Cursor;

// "Error:  " followed by the failure's own text.
QString errorText(const std::exception &e);

// Runs action. A failure is shown as errorText, after cancelPending (when
// given) has dropped what the window left unposted. True when the action
// ran through.
bool guarded(UserDialogs &dialogs, const std::function<void()> &action,
             const std::function<void()> &cancelPending = {});

// A cancelPending hook's work: drops an unposted insert or edit of c.
void cancelEdit(Cursor *c);

// Makes guarded slots for one window's handlers:
//   const GuardedSlots slot(dialogs, this);
//   connect(button, &QPushButton::clicked, this, slot(&Window::ButtonClick));
template <class W>
class GuardedSlots {
public:
    GuardedSlots(UserDialogs &dialogs, W *window, std::function<void()> cancelPending = {})
        : dialogs_(&dialogs), window_(window), cancel_(std::move(cancelPending))
    {
    }
    auto operator()(void (W::*handler)()) const
    {
        return [dialogs = dialogs_, window = window_, handler, cancel = cancel_] {
            guarded(
                *dialogs, [&] { (window->*handler)(); }, cancel);
        };
    }
    template <class F>
    requires std::is_invocable_v<F>
    auto operator()(F action) const
    {
        return [dialogs = dialogs_, action, cancel = cancel_] { guarded(*dialogs, action, cancel); };
    }

private:
    UserDialogs *dialogs_;
    W *window_;
    std::function<void()> cancel_;
};

}  // namespace wm

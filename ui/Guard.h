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
    // How a slot runs its handler.
    using Runner = std::function<void(const std::function<void()> &)>;

    GuardedSlots(UserDialogs &dialogs, W *window, std::function<void()> cancelPending = {})
        : GuardedSlots([d = &dialogs, cancel = std::move(cancelPending)](
                           const std::function<void()> &action) { guarded(*d, action, cancel); },
                       window)
    {
    }
    // Runs every handler through run: the main window's pages use its edge,
    // which also refuses work while the store is not open.
    GuardedSlots(Runner run, W *window) : run_(std::move(run)), window_(window) {}
    auto operator()(void (W::*handler)()) const
    {
        return [run = run_, window = window_, handler] { run([&] { (window->*handler)(); }); };
    }
    template <class F>
    requires std::is_invocable_v<F>
    auto operator()(F action) const
    {
        return [run = run_, action] { run(action); };
    }

private:
    Runner run_;
    W *window_;
};

}  // namespace wm

#pragma once
// A long mail operation's progress shown in the main window: its step in the
// busy indicator's word, its STOP control, and the window kept alive (painting,
// the STOP click) at each heartbeat. User input other than that click cannot
// start anything meanwhile: the callers disable the controls that could.
#include "mail/Progress.h"

#include <QElapsedTimer>

namespace wm {

class BusyIndicator;

class WindowProgress final : public mail::Progress {
public:
    // Pending window events are handled at most every this many ms, so that
    // fast loops (the spam sort) spend their time on the work.
    static constexpr int kRepaintMs = 40;

    explicit WindowProgress(BusyIndicator &busy);

    void status(const std::string &text) override;
    void heartbeat() override;
    bool stopRequested() const override;

private:
    void processEvents();

    BusyIndicator &busy_;
    QElapsedTimer sinceEvents_;
};

}  // namespace wm

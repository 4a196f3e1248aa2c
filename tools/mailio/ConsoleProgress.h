#pragma once
// Progress on standard error for the command-line tools: the status line
// now and then, and Ctrl-C (or SIGTERM) asks the work to stop at its next
// safe point, keeping what it has done.
#include "mail/Progress.h"
#include "store/TDD.h"

#include <memory>
#include <string>

namespace wm::tools {

class ConsoleProgress final : public mail::Progress {
public:
    ConsoleProgress();
    void status(const std::string &text) override;
    void heartbeat() override {}
    bool stopRequested() const override;

private:
    std::string last_;
    long long lastMs_ = 0;
};

// The program's store in folder, opened as start-up opens it. Prints why and
// returns null when it cannot be opened.
std::unique_ptr<TDD> openProgramStore(const std::string &folder);

}  // namespace wm::tools

#pragma once
// A Progress for tests: keeps every status text, counts heartbeats, and asks
// to stop once a given number of heartbeats has passed.
#include "mail/Progress.h"

#include <string>
#include <vector>

namespace wm::mail::test {

class RecordingProgress final : public Progress {
public:
    // stopAfter: heartbeats before a stop is asked (0: never).
    explicit RecordingProgress(int stopAfter = 0) : stopAfter_(stopAfter) {}

    void status(const std::string &text) override { texts.push_back(text); }
    void heartbeat() override { ++beats; }
    bool stopRequested() const override { return stopAfter_ > 0 && beats >= stopAfter_; }

    std::vector<std::string> texts;
    int beats = 0;

private:
    int stopAfter_;
};

}  // namespace wm::mail::test

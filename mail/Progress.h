#pragma once
// How a long mail operation (a download, a sending run) reports to whoever
// started it, and how it is asked to stop. The main window implements it with
// its busy indicator and STOP control; tests implement it with a recorder.
//
// Everything here runs on the caller's thread: the operation blocks while it
// waits on a socket, and heartbeat() is the one place where the caller may
// keep its window alive meanwhile.
#include <functional>
#include <string>

namespace wm::net {
class LineTransport;
}

namespace wm::mail {

class Progress {
public:
    virtual ~Progress() = default;
    // The text of the busy indicator ("LOGGING IN", "RETRIEVING EMAIL 3 OF 9").
    virtual void status(const std::string &text) = 0;
    // Called every so often while the operation waits or works.
    virtual void heartbeat() = 0;
    // True once the user asked to stop; the operation then ends at its next
    // safe point, keeping what it has done.
    virtual bool stopRequested() const = 0;
};

// Reports to nobody and never stops.
class NoProgress final : public Progress {
public:
    void status(const std::string &) override {}
    void heartbeat() override {}
    bool stopRequested() const override { return false; }
};

// Milliseconds of waiting between two heartbeats of a network session.
inline constexpr int HeartbeatRate = 500;

// While it lives, the transport's waits beat progress's heartbeat and end
// (as a time-out) once a stop is asked. Restores the transport's previous
// handler when it goes. mayStop, when given, holds a stop back while it
// answers false (a wait whose outcome must be known, such as a server's
// verdict on a message it may already have taken).
class HeartbeatLink {
public:
    HeartbeatLink(net::LineTransport &sock, Progress &progress, int rateMs = HeartbeatRate,
                  std::function<bool()> mayStop = {});
    ~HeartbeatLink();
    HeartbeatLink(const HeartbeatLink &) = delete;
    HeartbeatLink &operator=(const HeartbeatLink &) = delete;

private:
    net::LineTransport &sock_;
    int oldRate_;
    std::function<void()> oldBeat_;
};

}  // namespace wm::mail

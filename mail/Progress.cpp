/*
 * Binds a transport's waits to a Progress while the link lives: each beat reaches progress, a
 * requested stop sets StopFlag, and destruction restores the saved rate and handler.
 */
#include "mail/Progress.h"

#include "net/LineTransport.h"

namespace wm::mail {

HeartbeatLink::HeartbeatLink(net::LineTransport &sock, Progress &progress, int rateMs, std::function<bool()> mayStop)
    : sock_(sock), oldRate_(sock.HeartbeatRate), oldBeat_(std::move(sock.OnHeartbeat))
{
    sock_.HeartbeatRate = rateMs;
    sock_.OnHeartbeat = [this, &progress, mayStop = std::move(mayStop)] {
        progress.heartbeat();
        // A stop request alone is not enough while mayStop answers false; the wait then goes on
        // beating until it allows the stop.
        if (progress.stopRequested() && (!mayStop || mayStop())) sock_.StopFlag = true;
    };
}

HeartbeatLink::~HeartbeatLink()
{
    sock_.HeartbeatRate = oldRate_;
    sock_.OnHeartbeat = std::move(oldBeat_);
}

}  // namespace wm::mail

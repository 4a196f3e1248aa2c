#include "net/PingOK.h"

#include "net/TcpTransport.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace wm::net {

bool PingOK(const std::string &host, const std::string &port, int timeoutMs)
{
    TcpTransport t;
    t.ConnectTimeout = timeoutMs;
    bool ok = t.connect(host, port, std::string());
    t.close();
    return ok;
}

bool NetworkUp()
{
    ifaddrs *list = nullptr;
    // Unknown counts as up: a failure is then listed rather than hidden.
    if (getifaddrs(&list) != 0) return true;
    bool up = false;
    for (ifaddrs *i = list; i && !up; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
        up = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return up;
}

}  // namespace wm::net

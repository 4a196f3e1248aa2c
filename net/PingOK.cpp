#include "net/PingOK.h"

#include "net/TcpTransport.h"

namespace wm::net {

bool PingOK(const std::string &host, const std::string &port, int timeoutMs)
{
    TcpTransport t;
    t.ConnectTimeout = timeoutMs;
    bool ok = t.connect(host, port, std::string());
    t.close();
    return ok;
}

}  // namespace wm::net

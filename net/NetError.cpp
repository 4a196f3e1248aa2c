#include "net/NetError.h"

namespace wm::net {

std::string netErrorName(int code)
{
    switch (code) {
    case NetOK:
        return "no error";
    case NetLineTooLong:
        return "line or reply too long";
    case NetNotConnected:
        return "not connected";
    case NetClosed:
        return "connection closed";
    case NetTimedOut:
        return "timed out";
    case NetRefused:
        return "connection refused";
    case NetUnreachable:
        return "host unreachable";
    case NetTlsFailed:
        return "TLS failed";
    case NetHostNotFound:
        return "host not found";
    default:
        return "network error " + std::to_string(code);
    }
}

}  // namespace wm::net

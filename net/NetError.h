#pragma once
// Error codes of the network layer. The numbers are the classic socket error
// numbers the mail code tests for (a time-out is 10060 whatever the platform).
#include <string>

namespace wm::net {

enum NetError : int {
    NetOK = 0,
    NetLineTooLong = 10040,   // a line or a reply went past its limit
    NetNotConnected = 10057,  // no open connection
    NetClosed = 10054,        // the peer closed or reset the connection
    NetTimedOut = 10060,      // no data within the time limit, or the stop flag was set
    NetRefused = 10061,       // connection refused
    NetUnreachable = 10065,   // no route, or the connect time limit passed
    NetTlsFailed = 10091,     // TLS unavailable or the handshake failed (certificate refused)
    NetHostNotFound = 11001,  // the host name could not be resolved
};

// Short English description of a code, for failure reports.
std::string netErrorName(int code);

}  // namespace wm::net

#pragma once
// Reachability test before an account is polled.
#include <string>

namespace wm::net {

// Time a host has to answer.
constexpr int PingTimeout = 5000;

// True when host accepts a TCP connection on port within timeoutMs. The
// program may not send ICMP echoes without privileges, so a connection to the
// account's POP3 port stands in for the echo: it answers the same question
// (is the host there) for the service that is about to be used. A name that
// cannot be resolved, a refused connection or a silent host give false.
bool PingOK(const std::string &host, const std::string &port, int timeoutMs = PingTimeout);

// True when this machine has a network at all: some interface other than
// loopback is up and running and holds an address. A check that cannot
// connect while this is false is the machine being offline, not the server
// being down.
bool NetworkUp();

}  // namespace wm::net

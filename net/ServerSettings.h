#pragma once
// Where and how to reach one mail server: the settings that the POP3 and the
// SMTP client share, filled in one place (an account row, a tool's options, a
// test's server) and handed to a client in one call (TPOP3Send::apply,
// TSMTPSend::apply).
#include <string>
#include <string_view>

namespace wm::net {

// How TLS is used on the connection.
enum class TlsMode {
    None,      // plain throughout
    Implicit,  // TLS from the first byte, before the greeting (POP3S, SMTPS)
    StartTls,  // plain greeting, then upgraded: SMTP STARTTLS (RFC 3207), the
               // accounts' "Alternative"; POP3 STLS (RFC 2595) when the server
               // offers it
};

// "none", "implicit" or "starttls".
constexpr std::string_view tlsModeName(TlsMode m)
{
    switch (m) {
    case TlsMode::Implicit:
        return "implicit";
    case TlsMode::StartTls:
        return "starttls";
    default:
        return "none";
    }
}

struct ServerSettings {
    // The clients' own time limit for each wait.
    static constexpr int DefaultTimeoutMs = 60000;

    std::string host;                      // name or address
    int port = 0;                          // TCP port
    std::string localAddress = "0.0.0.0";  // local address to bind; "0.0.0.0": none
    std::string user;                      // empty: no login (SMTP)
    std::string password;                  // clear text
    TlsMode tls = TlsMode::None;
    int timeoutMs = DefaultTimeoutMs;  // longest wait for each piece of a reply
    std::string certsFolder;           // extra trusted CA certificates; empty: "certs" beside the program

    bool operator==(const ServerSettings &) const = default;
};

// The usual ports: POP3 110, or 995 with implicit TLS; SMTP 25, or 465 with
// implicit TLS (STARTTLS keeps the plain port).
constexpr int usualPop3Port(TlsMode m) { return m == TlsMode::Implicit ? 995 : 110; }
constexpr int usualSmtpPort(TlsMode m) { return m == TlsMode::Implicit ? 465 : 25; }

// One line for messages and test traces: host, port, TLS mode, user, local
// address, time limit and certificate folder. Never the password.
inline std::string describe(const ServerSettings &s)
{
    std::string d = s.host + ":" + std::to_string(s.port) + " tls=" + std::string(tlsModeName(s.tls));
    d += " user=" + (s.user.empty() ? std::string("(none)") : s.user);
    d += s.password.empty() ? " password=(none)" : " password=(set)";
    if (s.localAddress != "0.0.0.0") d += " bind=" + s.localAddress;
    d += " timeout=" + std::to_string(s.timeoutMs) + "ms";
    if (!s.certsFolder.empty()) d += " certs=" + s.certsFolder;
    return d;
}

}  // namespace wm::net

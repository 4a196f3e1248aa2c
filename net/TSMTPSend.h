#pragma once
// SMTP client (RFC 5321) with STARTTLS (RFC 3207), AUTH (RFC 4954) by
// CRAM-MD5 (RFC 2195) or LOGIN, and SIZE (RFC 1870). One object serves a whole
// sending run; per message: Login, optionally StartTLS, MailFrom, MailTo,
// MailData, Logout. A failed step is described by StatusText.
//
// Failures never throw: every operation returns false, and ResultCode,
// ResultString, FullResult and the enhanced status code of the failing
// exchange stay readable; Sock().lastError() / lastErrorText() tell socket
// and TLS failures (codes of NetError.h). A reply cut short by a time-out
// closes the connection, so that a late line never answers a later command.
//
// Credentials never cross a plain connection that is about to be upgraded:
// with UpgradeTLS set, Login stops after EHLO, and StartTLS upgrades, repeats
// EHLO and only then authenticates.
#include "net/LineTransport.h"
#include "net/ServerSettings.h"

#include <memory>
#include <string>
#include <vector>

namespace wm::net {

class TSMTPSend {
public:
    // Largest reply accepted (all its lines together).
    static constexpr size_t DefaultMaxReplySize = 1u << 20;
    // Longest time a command's whole reply may take (the greeting too);
    // message data has none, but must move at least DataFloorBytes in every
    // DataWindowMs.
    static constexpr int DefaultReplyDeadline = 30000;
    static constexpr size_t DefaultDataFloorBytes = 1024;
    static constexpr int DefaultDataWindowMs = 30000;

    TSMTPSend();
    explicit TSMTPSend(std::unique_ptr<LineTransport> transport);
    ~TSMTPSend();
    TSMTPSend(const TSMTPSend &) = delete;
    TSMTPSend &operator=(const TSMTPSend &) = delete;

    // Settings, filled before Login.
    std::string TargetHost;
    std::string TargetPort = "25";
    std::string IPInterface = "0.0.0.0";  // local address to bind; "0.0.0.0": none
    std::string UserName;
    std::string Password;
    bool FullSSL = false;     // implicit TLS: handshake before the greeting
    bool UpgradeTLS = false;  // StartTLS follows Login: authenticate only after it
    int Timeout = 60000;      // ms for each reply line awaited
    std::string HeloName;     // name given in EHLO/HELO; default: this host's name
    size_t MaxReplySize = DefaultMaxReplySize;
    int ReplyDeadline = DefaultReplyDeadline;       // ms; 0: none
    size_t DataFloorBytes = DefaultDataFloorBytes;  // 0: no floor
    int DataWindowMs = DefaultDataWindowMs;

    // State of the last exchange.
    int ResultCode = 0;                   // first three characters of the first line, else 0
    std::string ResultString;             // last line of the reply
    std::vector<std::string> FullResult;  // all lines of the reply
    int EnhCodeClass = 0;                 // enhanced status code (RFC 3463), 0.0.0 when none
    int EnhCodeSubject = 0;
    int EnhCodeDetail = 0;

    // Session facts gathered by Login (and StartTLS).
    bool ESMTP = true;
    std::vector<std::string> Capabilities;  // EHLO lines after the first, from their fifth character
    bool SizeAnnounced = false;
    bool AuthDone = false;
    // The server's last line refusing AUTH in this session; empty when
    // authentication succeeded or was not tried.
    std::string AuthRefusal;
    // True from the end of the message data until its verdict is read: the
    // server may be accepting the message now, so a stop must wait for the
    // answer rather than leave it unknown.
    bool DataVerdictPending = false;

    LineTransport &Sock() { return *sock_; }

    // Takes a server's settings in one call: TargetHost, TargetPort,
    // IPInterface, UserName, Password, Timeout and the socket's CertsFolder;
    // TLS Implicit sets FullSSL, StartTls sets UpgradeTLS (the caller then
    // runs StartTLS after Login), None clears both. HeloName and
    // the heartbeat stay as they are.
    void apply(const ServerSettings &s);

    // Connects (TLS at once with FullSSL), reads the 220 greeting, EHLO (HELO
    // when refused) and, unless UpgradeTLS is set, authenticates when a user
    // name or password is set. A refused AUTH does not fail Login. A failed
    // TLS handshake closes the connection at once: not one byte more goes out
    // in clear.
    bool Login();
    // Upgrades the open connection: fails without sending anything when the
    // server did not announce STARTTLS; else STARTTLS, 220, TLS handshake,
    // EHLO again, then the authentication Login left out. A failed handshake
    // closes the connection, as in Login.
    bool StartTLS();
    // "MAIL FROM:<address>", with " SIZE=n" when the server takes SIZE and size > 0.
    bool MailFrom(const std::string &address, int64_t size);
    // "RCPT TO:<address>".
    bool MailTo(const std::string &address);
    // "DATA", the lines (dot-stuffed, CR LF after each), then ".". True on 250.
    bool MailData(const std::vector<std::string> &lines);
    // "QUIT"; the connection is closed in any case. True on 221. On a closed
    // connection nothing is sent and the reason it closed stays readable.
    bool Logout();
    // Description of the last enhanced status code, e.g.
    // "Permanent Failure-Bad destination mailbox address".
    std::string StatusText() const;

    // The first capability line beginning with name (any case), or nullptr.
    const std::string *FindCap(std::string_view name) const;
    // Sends text + CR LF and reads the reply; returns ResultCode. Text holding
    // CR, LF or NUL is refused without sending (ResultCode 0).
    int SendCommand(const std::string &text);
    // Reads one (possibly multi-line) reply; returns ResultCode.
    int ReadResult();

private:
    bool Ehlo();
    void Authenticate();
    bool AuthCramMD5();
    bool AuthLogin();
    void ParseEnhancedCode(const std::string &line);
    void ClearResult();
    int ReadResultBefore(bool deadline);
    bool handshake();

    std::unique_ptr<LineTransport> sock_;
};

// Description of a status (subject, detail) pair of RFC 3463 with the class prefix.
std::string smtpStatusText(int cls, int subject, int detail);

}  // namespace wm::net

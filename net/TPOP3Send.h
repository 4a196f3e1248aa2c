#pragma once
// POP3 client (RFC 1939, STLS of RFC 2595, APOP), one instance per account
// pass: configure, OpenMailbox, query and fetch, CloseMailbox.
//
// Every command operation returns true when the reply began with "+OK" and
// was read to its end without a socket error (ResultCode 1). Failures never
// throw: ResultString keeps the last status line (empty when none came) and
// Sock().lastError() / lastErrorText() tell timeouts (10060), closed
// connections (10054) and TLS failures (10091, with the certificate reason).
// A reply cut short by a time-out closes the connection, so that its rest is
// never taken for the answer to a later command.
//
// The caller sets Sock().HeartbeatRate and Sock().OnHeartbeat to keep its
// window alive while the session waits; Sock().StopFlag ends a wait.
#include "net/LineList.h"
#include "net/LineTransport.h"
#include "net/ServerSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wm::net {

enum class TPOP3AuthType {
    POP3AuthAll,    // APOP when the greeting offers a time stamp, else USER/PASS
    POP3AuthLogin,  // USER/PASS only
    POP3AuthAPOP,   // APOP only
};

class TPOP3Send {
public:
    // Largest multi-line reply kept (a whole message); a longer one fails
    // with NetLineTooLong and the connection is closed.
    static constexpr size_t DefaultMaxReplySize = 512u << 20;
    // Largest reply to a command that is not a message or a listing (CAPA,
    // a multi-line error text).
    static constexpr size_t MaxShortReply = 64u << 10;
    // Room a listing of n messages may take per message: a number, a blank
    // and an id of at most 70 characters take 83 bytes.
    static constexpr size_t ListingBytesPerMessage = 128;
    // A message may come this much larger than LIST announced it (servers
    // count line ends their own way).
    static constexpr size_t RetrMargin = 64u << 10;
    // Largest reply to TOP n 0: a header's worth.
    static constexpr size_t MaxHeaderReply = 4u << 20;
    // Longest time the greeting (from the connection) and a command's whole
    // reply may take; message data (RETR) has none, as a large message takes
    // its time, but must move at least DataFloorBytes in every
    // DataWindowMs.
    static constexpr int DefaultReplyDeadline = 30000;
    static constexpr size_t DefaultDataFloorBytes = 1024;
    static constexpr int DefaultDataWindowMs = 30000;

    TPOP3Send();
    // Runs the session over the given transport (tests, other transports).
    explicit TPOP3Send(std::unique_ptr<LineTransport> transport);
    ~TPOP3Send();
    TPOP3Send(const TPOP3Send &) = delete;
    TPOP3Send &operator=(const TPOP3Send &) = delete;

    std::string TargetHost = "127.0.0.1";
    std::string TargetPort = "110";
    std::string IPInterface = "0.0.0.0";  // local address to bind; "0.0.0.0": none
    int Timeout = 60000;                  // ms, longest wait for the next piece of a reply
    std::string UserName;
    std::string Password;
    TPOP3AuthType AuthType = TPOP3AuthType::POP3AuthAll;
    bool AutoTLS = false;  // upgrade with STLS when CAPA offers it
    bool FullSSL = false;  // implicit TLS right after the TCP connect
    // With AutoTLS: a server that offers no STLS is refused before any
    // credential is sent (NetTlsFailed), instead of logging in in clear.
    bool RequireTLS = false;
    // The bound of the largest reply of all; each command bounds its own
    // reply further: short replies by MaxShortReply, UIDL by the count STAT
    // gave, RETR by the size LIST gave for that message.
    size_t MaxReplySize = DefaultMaxReplySize;
    int ReplyDeadline = DefaultReplyDeadline;       // ms
    size_t DataFloorBytes = DefaultDataFloorBytes;  // 0: no floor
    int DataWindowMs = DefaultDataWindowMs;

    // Set by OpenMailbox when no connection could be made at all (refused,
    // no route, unknown name, no answer): the server was never reached.
    bool ConnectFailed = false;
    int ResultCode = 0;        // 1 after a complete "+OK" reply
    std::string ResultString;  // status line of the last reply, as received
    LineList FullResult;       // data of the last reply (see ReadReply)
    // When set, a positive multi-line reply's data lines go here one at a
    // time (without the stuffed dot and the line end) instead of into
    // FullResult, so a message or a listing need not stand whole in memory.
    // The reply's bounds hold as before. An exception it throws closes the
    // connection and goes on up.
    std::function<void(std::string_view line)> DataSink;
    int64_t StatCount = 0;
    int64_t StatSize = 0;
    int64_t ListSize = 0;
    std::string TimeStamp;                  // APOP time stamp with its angle brackets
    std::vector<std::string> Capabilities;  // lines of the last successful CAPA

    LineTransport &Sock() { return *sock_; }

    // Takes a server's settings in one call: TargetHost, TargetPort,
    // IPInterface, UserName, Password, Timeout and the socket's CertsFolder;
    // TLS None clears FullSSL and AutoTLS, Implicit sets FullSSL, StartTls
    // sets AutoTLS and RequireTLS (the upgrade is required, not merely taken
    // when offered; the account rows never ask for it). AuthType and the heartbeat stay as they are.
    void apply(const ServerSettings &s);

    // Connect (TLS at once with FullSSL), greeting, CAPA (and STLS with
    // AutoTLS), then APOP or USER/PASS. True when authenticated.
    bool OpenMailbox();
    // "STAT": sets StatCount and StatSize (0 for text that is not a number).
    bool QueryStat();
    // "UIDL": FullResult holds "<number> <unique id>" per message; the
    // listing may take StatCount lines' room (MaxReplySize before a STAT).
    bool ListUids();
    // "LIST n": sets ListSize; FullResult[0] holds "<n> <size>".
    bool QueryListSize(int64_t n);
    // "RETR n": FullResult holds the message, one entry per line, with the
    // leading dot of every dot-stuffed line removed. Right after LIST n the
    // message may be at most ListSize + RetrMargin bytes; a larger one fails
    // (NetLineTooLong) and the connection closes, so it is never deleted.
    bool RetrieveMessage(int64_t n);
    // "TOP n 0": the message's header lines and the blank line after them,
    // taken as RetrieveMessage takes a message, within MaxHeaderReply. A
    // server without TOP answers "-ERR" and the connection stays usable.
    bool QueryHeaders(int64_t n);
    // "DELE n".
    bool DeleteMessage(int64_t n);

    // Pipelining (RFC 2449): true when the last CAPA announced PIPELINING.
    // Only then may several commands go out before their replies are read.
    bool PipeliningOffered() const;
    // Writes the commands, each followed by CR LF, in one piece and reads
    // nothing: the caller then reads their replies in the order sent, with
    // ReadListReply, ReadRetrReply and ReadReply(false). A command holding
    // CR, LF or NUL refuses the whole batch without sending.
    bool SendCommands(const std::vector<std::string> &commands);
    // The reply to a "LIST n" sent before, taken as QueryListSize takes it.
    bool ReadListReply(int64_t n);
    // The reply to a "RETR n" sent before, taken and bounded as
    // RetrieveMessage takes it.
    bool ReadRetrReply(int64_t n);
    // The reply to a single-line command sent before (DELE), within the
    // overall deadline of a command reply.
    bool ReadShortReply();
    // "QUIT", then the connection is closed whatever the reply.
    bool CloseMailbox();

    // Sends text + CR LF and reads the reply. Text holding CR, LF or NUL is
    // refused without sending: false, with ResultString empty.
    bool SendCommand(const std::string &text, bool multiline);
    // Reads one reply: the status line into ResultString; for a positive
    // multi-line reply the lines up to the lone "." into FullResult; for a
    // positive single-line reply the text after the first blank.
    bool ReadReply(bool multiline);

private:
    bool OpenConnection();
    bool readGreeting();
    void dropBroken();
    // Sends a command whose reply may take up to limit bytes; message data
    // has no overall deadline.
    bool command(const std::string &text, bool multiline, size_t limit, bool messageData = false);
    bool readBounded(bool multiline, size_t limit, bool messageData);
    void takeListReply(int64_t n);
    size_t retrLimit(int64_t n) const;

    size_t replyLimit_ = MaxShortReply;
    bool messageData_ = false;
    int64_t listedNumber_ = 0;  // the message ListSize belongs to

    std::unique_ptr<LineTransport> sock_;
};

}  // namespace wm::net

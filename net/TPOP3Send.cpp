#include "net/TPOP3Send.h"

#include "net/Digest.h"
#include "net/NetError.h"
#include "net/TcpTransport.h"
#include "text/Ascii.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace wm::net {

namespace {

// A whole decimal number, else 0.
int64_t number(std::string_view s)
{
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0) return 0;
    return v;
}

// The status line's text after "+OK ".
std::string_view afterOk(const std::string &status)
{
    std::string_view s = status;
    return s.size() > 4 ? s.substr(4) : std::string_view();
}

// The bounds of one exchange, lifted when it ends: a deadline on the
// greeting or a command's reply; a floor on the pace of message data.
class ExchangeBounds {
public:
    ExchangeBounds(LineTransport &sock, bool messageData, const TPOP3Send &pop) : sock_(sock)
    {
        if (messageData) {
            if (pop.DataFloorBytes > 0) sock_.watchProgress(pop.DataFloorBytes, pop.DataWindowMs);
        } else if (pop.ReplyDeadline > 0) {
            sock_.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pop.ReplyDeadline);
        }
    }
    ~ExchangeBounds()
    {
        sock_.Deadline = {};
        sock_.watchProgress(0, 0);
    }
    ExchangeBounds(const ExchangeBounds &) = delete;
    ExchangeBounds &operator=(const ExchangeBounds &) = delete;

private:
    LineTransport &sock_;
};

}  // namespace

TPOP3Send::TPOP3Send() : sock_(std::make_unique<TcpTransport>()) {}

TPOP3Send::TPOP3Send(std::unique_ptr<LineTransport> transport) : sock_(std::move(transport)) {}

TPOP3Send::~TPOP3Send() = default;

void TPOP3Send::apply(const ServerSettings &s)
{
    TargetHost = s.host;
    TargetPort = std::to_string(s.port);
    IPInterface = s.localAddress;
    UserName = s.user;
    Password = s.password;
    Timeout = s.timeoutMs;
    FullSSL = s.tls == TlsMode::Implicit;
    AutoTLS = s.tls == TlsMode::StartTls;
    RequireTLS = AutoTLS;
    sock_->CertsFolder = s.certsFolder;
}

bool TPOP3Send::ReadReply(bool multiline)
{
    FullResult.clear();
    ResultCode = 0;
    std::string line;
    if (!sock_->readLine(line, Timeout)) {
        ResultString.clear();
        dropBroken();
        return false;
    }
    ResultString = line;
    const bool positive = line.compare(0, 3, "+OK") == 0;
    if (!positive) return false;
    if (multiline) {
        size_t total = 0;
        const size_t limit = std::min(replyLimit_, MaxReplySize);
        // One line may be as long as the whole reply may be: a header line
        // of several megabytes is legal mail.
        struct LineLimit {
            LineTransport &sock;
            size_t old;
            ~LineLimit() { sock.MaxLineLength = old; }
        } lineLimit{*sock_, sock_->MaxLineLength};
        sock_->MaxLineLength = std::max(sock_->MaxLineLength, limit);
        for (;;) {
            if (!sock_->readLine(line, Timeout)) {
                dropBroken();
                return false;
            }
            if (line.size() == 1 && line[0] == '.') break;
            std::string_view data = line;
            if (!data.empty() && data[0] == '.') data.remove_prefix(1);
            total += data.size() + 2;
            if (total > limit) {
                sock_->abort(NetLineTooLong, "reply larger than " + std::to_string(limit) + " bytes");
                FullResult.clear();
                return false;
            }
            if (!DataSink) {
                FullResult.push_back(data);  // line's buffer is reused for the next one
                continue;
            }
            try {
                DataSink(data);
            } catch (...) {
                // The reply's rest must not be read as the next one.
                sock_->abort(NetNotConnected, "the reply could not be stored");
                throw;
            }
        }
    } else {
        size_t blank = ResultString.find(' ');
        FullResult.push_back(blank == std::string::npos ? ResultString : ResultString.substr(blank + 1));
    }
    ResultCode = 1;
    return true;
}

void TPOP3Send::dropBroken()
{
    // A reply cut short leaves the session out of step: whatever comes later
    // would be taken for the next reply (a message's rest for LIST's answer).
    int code = sock_->lastError();
    std::string text = sock_->lastErrorText();
    if (sock_->isOpen()) sock_->abort(code, text);
}

bool TPOP3Send::command(const std::string &text, bool multiline, size_t limit, bool messageData)
{
    replyLimit_ = limit;
    messageData_ = messageData;
    bool ok = SendCommand(text, multiline);
    replyLimit_ = MaxShortReply;
    messageData_ = false;
    return ok;
}

bool TPOP3Send::SendCommand(const std::string &text, bool multiline)
{
    ResultCode = 0;
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        ResultString.clear();
        FullResult.clear();
        return false;
    }
    // After a failure that closed the connection, its reason stays the
    // session's error: a later command must not replace it with "not
    // connected".
    if (!sock_->isOpen() && sock_->lastError() != 0) {
        ResultString.clear();
        FullResult.clear();
        return false;
    }
    std::string wire;
    wire.reserve(text.size() + 2);
    wire += text;
    wire += "\r\n";
    // The command and its reply are one exchange.
    ExchangeBounds bounds(*sock_, messageData_, *this);
    if (!sock_->sendAll(wire, Timeout)) {
        ResultString.clear();
        FullResult.clear();
        return false;
    }
    return ReadReply(multiline);
}

bool TPOP3Send::OpenConnection()
{
    StatCount = 0;
    StatSize = 0;
    sock_->close();
    sock_->StopFlag = false;
    ConnectFailed = !sock_->connect(TargetHost, TargetPort, IPInterface);
    if (ConnectFailed) return false;
    if (FullSSL && !sock_->startTls(TargetHost)) return false;
    return sock_->lastError() == 0;
}

bool TPOP3Send::readGreeting()
{
    // The greeting too comes within the deadline, however it trickles in.
    ExchangeBounds bounds(*sock_, false, *this);
    return ReadReply(false);
}

bool TPOP3Send::OpenMailbox()
{
    TimeStamp.clear();
    ResultString.clear();
    FullResult.clear();
    ResultCode = 0;
    if (!OpenConnection()) return false;
    if (!readGreeting()) return false;

    size_t lt = ResultString.find('<');
    if (lt != std::string::npos) {
        std::string_view rest = std::string_view(ResultString).substr(lt + 1);
        size_t gt = rest.find('>');
        if (gt != std::string_view::npos) TimeStamp = "<" + std::string(trimBlanks(rest.substr(0, gt))) + ">";
    }

    if (SendCommand("CAPA", true)) Capabilities = FullResult.toVector();
    if (AutoTLS) {
        bool stls = false;
        for (const auto &c : Capabilities)
            if (upperAscii(std::string_view(c).substr(0, 4)) == "STLS") stls = true;
        if (!stls && RequireTLS) {
            sock_->abort(NetTlsFailed, "the server offers no STLS: login refused in clear text");
            return false;
        }
        if (stls) {
            if (!SendCommand("STLS", false)) return false;
            if (!sock_->startTls(TargetHost)) return false;
            Capabilities.clear();
            if (SendCommand("CAPA", true)) Capabilities = FullResult.toVector();
        }
    }

    if (!TimeStamp.empty() && AuthType != TPOP3AuthType::POP3AuthLogin) {
        if (SendCommand("APOP " + UserName + " " + md5Hex(TimeStamp + Password), false)) return true;
        // Some servers close after a refused APOP: start again on a fresh connection.
        if (!OpenConnection()) return false;
        if (!readGreeting()) return false;
    }
    if (AuthType == TPOP3AuthType::POP3AuthAPOP) return false;
    if (!SendCommand("USER " + UserName, false)) return false;
    return SendCommand("PASS " + Password, false);
}

bool TPOP3Send::QueryStat()
{
    if (!SendCommand("STAT", false)) return false;
    std::string_view rest = afterOk(ResultString);
    size_t blank = rest.find(' ');
    std::string_view count = blank == std::string_view::npos ? rest : rest.substr(0, blank);
    std::string_view size = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    StatCount = number(trimBlanks(count));
    StatSize = number(trimBlanks(size));
    return true;
}

bool TPOP3Send::ListUids()
{
    size_t limit = StatCount > 0 ? MaxShortReply + size_t(StatCount) * ListingBytesPerMessage : MaxReplySize;
    // The listing grows with the mailbox: bound by its pace, as message data.
    return command("UIDL", true, limit, true);
}

void TPOP3Send::takeListReply(int64_t n)
{
    listedNumber_ = n;
    std::string_view rest = afterOk(ResultString);
    // Second word, words split at single blanks.
    size_t blank = rest.find(' ');
    if (blank != std::string_view::npos) {
        std::string_view second = rest.substr(blank + 1);
        second = second.substr(0, second.find(' '));
        ListSize = number(second);
    }
}

bool TPOP3Send::QueryListSize(int64_t n)
{
    ListSize = 0;
    listedNumber_ = 0;
    if (!SendCommand("LIST " + std::to_string(n), false)) return false;
    takeListReply(n);
    return true;
}

size_t TPOP3Send::retrLimit(int64_t n) const
{
    return listedNumber_ == n && ListSize > 0 ? size_t(ListSize) + RetrMargin : MaxReplySize;
}

bool TPOP3Send::RetrieveMessage(int64_t n) { return command("RETR " + std::to_string(n), true, retrLimit(n), true); }

bool TPOP3Send::QueryHeaders(int64_t n)
{
    return command("TOP " + std::to_string(n) + " 0", true, std::min(retrLimit(n), MaxHeaderReply), true);
}

bool TPOP3Send::PipeliningOffered() const
{
    for (const auto &c : Capabilities)
        if (equalsNoCase(trimBlanks(c), "PIPELINING")) return true;
    return false;
}

bool TPOP3Send::SendCommands(const std::vector<std::string> &commands)
{
    ResultCode = 0;
    ResultString.clear();
    FullResult.clear();
    std::string wire;
    for (const auto &c : commands) {
        if (c.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
        wire += c;
        wire += "\r\n";
    }
    if (!sock_->isOpen()) return false;
    if (sock_->sendAll(wire, Timeout)) return true;
    dropBroken();
    return false;
}

bool TPOP3Send::readBounded(bool multiline, size_t limit, bool messageData)
{
    if (!sock_->isOpen()) {
        ResultCode = 0;
        ResultString.clear();
        FullResult.clear();
        return false;
    }
    struct Scope {
        TPOP3Send &pop;
        ~Scope() { pop.replyLimit_ = MaxShortReply; }
    } scope{*this};
    replyLimit_ = limit;
    ExchangeBounds bounds(*sock_, messageData, *this);
    return ReadReply(multiline);
}

bool TPOP3Send::ReadListReply(int64_t n)
{
    ListSize = 0;
    listedNumber_ = 0;
    if (!readBounded(false, MaxShortReply, false)) return false;
    takeListReply(n);
    return true;
}

bool TPOP3Send::ReadRetrReply(int64_t n) { return readBounded(true, retrLimit(n), true); }

bool TPOP3Send::ReadShortReply() { return readBounded(false, MaxShortReply, false); }

bool TPOP3Send::DeleteMessage(int64_t n) { return SendCommand("DELE " + std::to_string(n), false); }

bool TPOP3Send::CloseMailbox()
{
    bool ok = SendCommand("QUIT", false);
    sock_->close();
    return ok;
}

}  // namespace wm::net

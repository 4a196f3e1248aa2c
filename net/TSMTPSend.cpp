#include "net/TSMTPSend.h"

#include "net/Digest.h"
#include "net/NetError.h"
#include "net/TcpTransport.h"
#include "text/Ascii.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace wm::net {

namespace {

// Digits only, else -1.
int digits(std::string_view s)
{
    int v = 0;
    if (s.empty()) return -1;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0) return -1;
    return v;
}

bool hasLineBreak(const std::string &s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; }

std::string localHostName()
{
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return "127.0.0.1";
    std::string name = buf;
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return "127.0.0.1";
    return name;
}

struct StatusEntry {
    int subject, detail;
    const char *text;
};

constexpr StatusEntry StatusTable[] = {
    {0, 0, "Other undefined Status"},
    {1, 0, "Other address status"},
    {1, 1, "Bad destination mailbox address"},
    {1, 2, "Bad destination system address"},
    {1, 3, "Bad destination mailbox address syntax"},
    {1, 4, "Destination mailbox address ambiguous"},
    {1, 5, "Destination mailbox address valid"},
    {1, 6, "Mailbox has moved"},
    {1, 7, "Bad sender's mailbox address syntax"},
    {1, 8, "Bad sender's system address"},
    {2, 0, "Other or undefined mailbox status"},
    {2, 1, "Mailbox disabled, not accepting messages"},
    {2, 2, "Mailbox full"},
    {2, 3, "Message Length exceeds administrative limit"},
    {2, 4, "Mailing list expansion problem"},
    {3, 0, "Other or undefined mail system status"},
    {3, 1, "Mail system full"},
    {3, 2, "System not accepting network messages"},
    {3, 3, "System not capable of selected features"},
    {3, 4, "Message too big for system"},
    {3, 5, "System incorrectly configured"},
    {4, 0, "Other or undefined network or routing status"},
    {4, 1, "No answer from host"},
    {4, 2, "Bad connection"},
    {4, 3, "Routing server failure"},
    {4, 4, "Unable to route"},
    {4, 5, "Network congestion"},
    {4, 6, "Routing loop detected"},
    {4, 7, "Delivery time expired"},
    {5, 0, "Other or undefined protocol status"},
    {5, 1, "Invalid command"},
    {5, 2, "Syntax error"},
    {5, 3, "Too many recipients"},
    {5, 4, "Invalid command arguments"},
    {5, 5, "Wrong protocol version"},
    {6, 0, "Other or undefined media error"},
    {6, 1, "Media not supported"},
    {6, 2, "Conversion required and prohibited"},
    {6, 3, "Conversion required but not supported"},
    {6, 4, "Conversion with loss performed"},
    {6, 5, "Conversion failed"},
    {7, 0, "Other or undefined security status"},
    {7, 1, "Delivery not authorized, message refused"},
    {7, 2, "Mailing list expansion prohibited"},
    {7, 3, "Security conversion required but not possible"},
    {7, 4, "Security features not supported"},
    {7, 5, "Cryptographic failure"},
    {7, 6, "Cryptographic algorithm not supported"},
    {7, 7, "Message integrity failure"},
};

// Size of the buffer message lines are gathered in before a write: large,
// since every write is a segment of its own on a connection without Nagle's
// delay (and a TLS record), and the peer wakes up for each.
constexpr size_t DataBufferSize = 64u << 10;

}  // namespace

std::string smtpStatusText(int cls, int subject, int detail)
{
    std::string prefix;
    switch (cls) {
    case 2:
        prefix = "Success-";
        break;
    case 4:
        prefix = "Persistent Transient Failure-";
        break;
    case 5:
        prefix = "Permanent Failure-";
        break;
    default:
        prefix = "?\?\?-";
        break;
    }
    for (const auto &e : StatusTable)
        if (e.subject == subject && e.detail == detail) return prefix + e.text;
    return prefix;
}

TSMTPSend::TSMTPSend() : TSMTPSend(std::make_unique<TcpTransport>()) {}

TSMTPSend::TSMTPSend(std::unique_ptr<LineTransport> transport) : HeloName(localHostName()), sock_(std::move(transport))
{
}

TSMTPSend::~TSMTPSend() = default;

void TSMTPSend::apply(const ServerSettings &s)
{
    TargetHost = s.host;
    TargetPort = std::to_string(s.port);
    IPInterface = s.localAddress;
    UserName = s.user;
    Password = s.password;
    Timeout = s.timeoutMs;
    FullSSL = s.tls == TlsMode::Implicit;
    UpgradeTLS = s.tls == TlsMode::StartTls;
    sock_->CertsFolder = s.certsFolder;
}

void TSMTPSend::ClearResult()
{
    ResultCode = 0;
    ResultString.clear();
    FullResult.clear();
    EnhCodeClass = EnhCodeSubject = EnhCodeDetail = 0;
}

void TSMTPSend::ParseEnhancedCode(const std::string &line)
{
    EnhCodeClass = EnhCodeSubject = EnhCodeDetail = 0;
    std::string_view s = line.size() > 4 ? std::string_view(line).substr(4) : std::string_view();
    // Class: one non-zero digit before the first ".".
    size_t dot = s.find('.');
    std::string_view clsText = trimBlanks(s.substr(0, dot));
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (clsText.size() != 1) return;
    int cls = digits(clsText);
    if (cls <= 0) return;
    // Subject: up to three characters before the next ".".
    dot = rest.find('.');
    std::string_view subjText = trimBlanks(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (subjText.size() > 3) return;
    int subject = std::max(digits(subjText), 0);
    // Detail: up to three characters before the first space.
    std::string_view detailText = trimBlanks(rest);
    detailText = detailText.substr(0, detailText.find(' '));
    if (detailText.size() > 3) return;
    int detail = std::max(digits(detailText), 0);
    EnhCodeClass = cls;
    EnhCodeSubject = subject;
    EnhCodeDetail = detail;
}

namespace {
// Sets the transport's deadline for one exchange and lifts it afterwards.
class DeadlineScope {
public:
    DeadlineScope(LineTransport &sock, int ms) : sock_(sock)
    {
        if (ms > 0) sock_.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    ~DeadlineScope() { sock_.Deadline = {}; }

private:
    LineTransport &sock_;
};
}  // namespace

int TSMTPSend::ReadResultBefore(bool deadline)
{
    DeadlineScope scope(*sock_, deadline ? ReplyDeadline : 0);
    return ReadResult();
}

int TSMTPSend::ReadResult()
{
    ClearResult();
    std::string line;
    size_t total = 0;
    bool complete = false;
    for (;;) {
        if (!sock_->readLine(line, Timeout)) {
            // Out of step with the server: a late line must not answer the next command.
            if (sock_->isOpen()) sock_->abort(sock_->lastError(), sock_->lastErrorText());
            break;
        }
        total += line.size() + 2;
        if (total > MaxReplySize) {
            sock_->abort(NetLineTooLong, "reply larger than " + std::to_string(MaxReplySize) + " bytes");
            break;
        }
        FullResult.push_back(line);
        if (line.find('-') != 3) {
            complete = true;
            break;
        }
    }
    if (FullResult.empty()) return 0;
    ResultString = FullResult.back();
    const std::string &first = FullResult.front();
    int code = first.size() >= 3 ? digits(std::string_view(first).substr(0, 3)) : -1;
    // A reply cut short is no answer, whatever its first lines promised.
    ResultCode = code < 0 || !complete ? 0 : code;
    ParseEnhancedCode(first);
    return ResultCode;
}

int TSMTPSend::SendCommand(const std::string &text)
{
    if (hasLineBreak(text)) {
        ClearResult();
        return 0;
    }
    // After a failure that closed the connection (a time-out, a stop, a drop),
    // its reason stays the session's error: the next command must not replace
    // it with "not connected".
    if (!sock_->isOpen() && sock_->lastError() != 0) {
        ClearResult();
        return 0;
    }
    std::string wire;
    wire.reserve(text.size() + 2);
    wire += text;
    wire += "\r\n";
    DeadlineScope scope(*sock_, ReplyDeadline);
    if (!sock_->sendAll(wire, Timeout)) {
        ClearResult();
        return 0;
    }
    return ReadResult();
}

const std::string *TSMTPSend::FindCap(std::string_view name) const
{
    for (const auto &c : Capabilities)
        if (c.size() >= name.size() && equalsNoCase(std::string_view(c).substr(0, name.size()), name)) return &c;
    return nullptr;
}

bool TSMTPSend::Ehlo()
{
    ESMTP = true;
    Capabilities.clear();
    SizeAnnounced = false;
    int code = SendCommand("EHLO " + HeloName);
    if (code < 250 || code > 259) {
        ESMTP = false;
        code = SendCommand("HELO " + HeloName);
        return code >= 250 && code <= 259;
    }
    for (size_t i = 1; i < FullResult.size(); ++i)
        Capabilities.push_back(FullResult[i].size() > 4 ? FullResult[i].substr(4) : std::string());
    SizeAnnounced = FindCap("SIZE") != nullptr;
    return true;
}

bool TSMTPSend::AuthCramMD5()
{
    if (SendCommand("AUTH CRAM-MD5") != 334) return false;
    std::string challenge = base64Decode(ResultString.size() > 4 ? ResultString.substr(4) : std::string());
    std::string answer = UserName + " " + hmacMd5Hex(Password, challenge);
    return SendCommand(base64Encode(answer)) == 235;
}

bool TSMTPSend::AuthLogin()
{
    if (SendCommand("AUTH LOGIN") != 334) return false;
    if (SendCommand(base64Encode(UserName)) != 334) return false;
    return SendCommand(base64Encode(Password)) == 235;
}

void TSMTPSend::Authenticate()
{
    if (UserName.empty() && Password.empty()) return;
    if (!ESMTP) return;
    const std::string *auth = FindCap("AUTH ");
    if (!auth) auth = FindCap("AUTH=");
    if (!auth) return;
    std::string mechs = upperAscii(*auth);  // copy: the exchanges below replace FullResult only
    bool tried = false;
    if (mechs.find("CRAM-MD5") != std::string::npos) {
        tried = true;
        AuthDone = AuthCramMD5();
    }
    if (!AuthDone && mechs.find("LOGIN") != std::string::npos) {
        tried = true;
        AuthDone = AuthLogin();
    }
    AuthRefusal = tried && !AuthDone ? ResultString : std::string();
}

bool TSMTPSend::handshake()
{
    if (sock_->startTls(TargetHost)) return true;
    // Whatever follows (QUIT) must not go out in clear: hang up now. The
    // handshake's reason stays the last error.
    sock_->close();
    return false;
}

bool TSMTPSend::Login()
{
    ESMTP = true;
    Capabilities.clear();
    SizeAnnounced = false;
    AuthDone = false;
    AuthRefusal.clear();
    DataVerdictPending = false;
    ClearResult();
    sock_->close();
    sock_->StopFlag = false;
    if (!sock_->connect(TargetHost, TargetPort, IPInterface)) return false;
    if (FullSSL && !handshake()) return false;
    if (ReadResultBefore(true) != 220) return false;
    if (!Ehlo()) return false;
    if (!ESMTP) return true;
    // Credentials wait for the encrypted connection when an upgrade follows.
    if (!(UpgradeTLS && !sock_->isTls())) Authenticate();
    return true;
}

bool TSMTPSend::StartTLS()
{
    if (!FindCap("STARTTLS") || !sock_->isOpen()) return false;
    if (SendCommand("STARTTLS") != 220 || sock_->lastError() != 0) return false;
    if (!handshake()) return false;
    // RFC 3207: forget what the plain session said and introduce ourselves again.
    if (!Ehlo()) return false;
    if (!AuthDone) Authenticate();
    return true;
}

bool TSMTPSend::MailFrom(const std::string &address, int64_t size)
{
    std::string cmd = "MAIL FROM:<" + address + ">";
    if (SizeAnnounced && size > 0) cmd += " SIZE=" + std::to_string(size);
    return SendCommand(cmd) == 250;
}

bool TSMTPSend::MailTo(const std::string &address) { return SendCommand("RCPT TO:<" + address + ">") == 250; }

bool TSMTPSend::MailData(const std::vector<std::string> &lines)
{
    if (SendCommand("DATA") != 354) return false;
    // A server taking the data a byte at a time must not hold the send.
    struct Floor {
        LineTransport &sock;
        ~Floor() { sock.watchProgress(0, 0); }
    } floor{*sock_};
    if (DataFloorBytes > 0) sock_->watchProgress(DataFloorBytes, DataWindowMs);
    std::string buf;
    buf.reserve(DataBufferSize + 1024);
    auto addLine = [&](std::string_view line) -> bool {
        size_t add = line.size() + 2 + (!line.empty() && line[0] == '.' ? 1 : 0);
        if (!buf.empty() && buf.size() + add >= DataBufferSize) {
            if (!sock_->sendAll(buf, Timeout)) return false;
            buf.clear();
        }
        if (!line.empty() && line[0] == '.') buf += '.';
        buf += line;
        buf += "\r\n";
        return true;
    };
    for (const auto &line : lines) {
        // A stray CR or LF inside a line is a line break of its own, so that
        // no line can end the data early (no "\r\n.\r\n" smuggled through).
        std::string_view rest = line;
        for (;;) {
            size_t brk = rest.find_first_of("\r\n");
            if (brk == std::string_view::npos) {
                if (!addLine(rest)) return false;
                break;
            }
            if (!addLine(rest.substr(0, brk))) return false;
            size_t skip = (rest[brk] == '\r' && brk + 1 < rest.size() && rest[brk + 1] == '\n') ? 2 : 1;
            rest.remove_prefix(brk + skip);
        }
    }
    // The end line goes with the last piece: one write, not two small ones.
    buf += ".\r\n";
    if (!sock_->sendAll(buf, Timeout)) {
        ClearResult();
        return false;
    }
    // The whole message is out: a stop asked from here on would leave it
    // unknown whether the server took it, so the verdict is awaited (bounded
    // by the reply deadline) unless the heartbeat sets the flag again.
    DataVerdictPending = true;
    sock_->watchProgress(0, 0);
    sock_->StopFlag = false;
    bool accepted = ReadResultBefore(true) == 250;
    DataVerdictPending = false;
    return accepted;
}

bool TSMTPSend::Logout()
{
    if (!sock_->isOpen()) {
        ClearResult();
        sock_->close();
        return false;
    }
    bool ok = SendCommand("QUIT") == 221;
    sock_->close();
    return ok;
}

std::string TSMTPSend::StatusText() const { return smtpStatusText(EnhCodeClass, EnhCodeSubject, EnhCodeDetail); }

}  // namespace wm::net

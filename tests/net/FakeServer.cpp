#include "FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <csignal>
#include <sstream>

namespace wm::net::test {

namespace {

constexpr int WaitMs = 5000;  // longest the server waits for the client

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// One connection's byte stream, plain or TLS.
struct Conn {
    int fd;
    SSL *ssl = nullptr;
    std::string buf;

    bool send(const std::string &s)
    {
        if (ssl) return SSL_write(ssl, s.data(), int(s.size())) == int(s.size());
        return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }
    // >0 bytes, 0 closed, -1 timed out or failed.
    int recvSome()
    {
        if (!ssl || SSL_pending(ssl) == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, WaitMs) <= 0) return -1;
        }
        char tmp[65536];
        int n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : int(::recv(fd, tmp, sizeof tmp, 0));
        if (n > 0) buf.append(tmp, size_t(n));
        // A client that closes with our data unread resets the connection.
        return n < 0 ? ((ssl || errno == ECONNRESET) ? 0 : -1) : n;
    }
    // A CR LF line; false when none came.
    bool line(std::string &out)
    {
        for (;;) {
            size_t p = buf.find("\r\n");
            if (p != std::string::npos) {
                out = buf.substr(0, p);
                buf.erase(0, p + 2);
                return true;
            }
            if (recvSome() <= 0) return false;
        }
    }
};

}  // namespace

std::string testCertsFolder() { return std::string(WM_FIXTURES) + "/net/certs"; }

FakeServer::FakeServer(std::vector<std::string> scripts, std::string cert)
    : scripts_(std::move(scripts)), cert_(std::move(cert))
{
    std::signal(SIGPIPE, SIG_IGN);  // a client that left must not end the test
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listenFd_, 8);
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() { finish(); }

std::string FakeServer::finish()
{
    if (!finished_) {
        thread_.join();
        ::close(listenFd_);
        finished_ = true;
    }
    return errors_;
}

void FakeServer::run()
{
    for (size_t i = 0; i < scripts_.size(); ++i) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, WaitMs) <= 0) {
            errors_ += "connection " + std::to_string(i + 1) + " never came\n";
            return;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;  // pieces written apart must arrive apart
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        runScript(fd, scripts_[i]);
        ::close(fd);
    }
}

void FakeServer::runScript(int fd, const std::string &script)
{
    Conn c{fd, nullptr, {}};
    SSL_CTX *ctx = nullptr;
    auto fail = [&](const std::string &what) { errors_ += what + "\n"; };
    std::istringstream in(script);
    std::string step;
    while (std::getline(in, step)) {
        size_t first = step.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        step.erase(0, first);
        std::string arg = step.size() > 3 ? step.substr(3) : std::string();
        if (step.rfind("S:", 0) == 0) {
            c.send(arg + "\r\n");
        } else if (step.rfind("R:", 0) == 0) {
            c.send(unescape(arg));
        } else if (step.rfind("C:", 0) == 0 || step.rfind("C~", 0) == 0) {
            std::string got;
            if (!c.line(got)) {
                fail("expected \"" + arg + "\", got nothing");
                break;
            }
            received_.push_back(got);
            bool ok = step[1] == ':' ? got == arg : got.rfind(arg, 0) == 0;
            if (!ok) {
                fail("expected \"" + arg + "\", got \"" + got + "\"");
                break;
            }
        } else if (step == "TLS" || step == "TLSFAIL") {
            ctx = SSL_CTX_new(TLS_server_method());
            std::string base = std::string(WM_FIXTURES) + "/net/" + cert_;
            SSL_CTX_use_certificate_chain_file(ctx, (base + ".pem").c_str());
            SSL_CTX_use_PrivateKey_file(ctx, (base + ".key").c_str(), SSL_FILETYPE_PEM);
            c.ssl = SSL_new(ctx);
            SSL_set_fd(c.ssl, fd);
            timeval tv{WaitMs / 1000, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            bool ok = SSL_accept(c.ssl) == 1;
            ERR_clear_error();
            if (step == "TLS" && !ok) {
                fail("TLS handshake failed");
                break;
            }
            if (step == "TLSFAIL") {
                if (ok) {
                    fail("TLS handshake succeeded but should have been refused");
                    break;
                }
                // Back to the bare socket: a following EOF proves that the
                // client sent nothing more, not even in clear.
                SSL_free(c.ssl);
                c.ssl = nullptr;
            }
        } else if (step.rfind("SLEEP", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.substr(6))));
        } else if (step.rfind("QUIET", 0) == 0) {
            bool sent = !c.buf.empty() || (c.ssl && SSL_pending(c.ssl) > 0);
            if (!sent) {
                pollfd p{fd, POLLIN, 0};
                sent = ::poll(&p, 1, std::stoi(step.substr(6))) > 0 && c.recvSome() > 0;
            }
            if (sent) {
                fail("expected the client to wait, it sent \"" + c.buf + "\"");
                break;
            }
        } else if (step == "EOF") {
            if (!c.buf.empty()) {
                fail("expected the client to close, got \"" + c.buf + "\"");
                break;
            }
            int n = c.recvSome();
            if (n != 0)
                fail(n > 0 ? "expected the client to close, got \"" + c.buf + "\""
                           : "expected the client to close, it stayed");
            break;
        } else if (step == "CLOSE") {
            break;
        } else {
            fail("bad script step: " + step);
            break;
        }
    }
    if (c.ssl) {
        SSL_free(c.ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
}

}  // namespace wm::net::test

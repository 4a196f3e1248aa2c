#pragma once
// LineTransport over a TCP socket, with TLS (OpenSSL 3) at connect or later.
// The socket is non-blocking underneath so that every wait is cut into
// heartbeat slices and bounded by its time limit. TCP_NODELAY is set and
// TLS records are written in one piece, so commands never stall on the peer's
// delayed acknowledgement.
#include "net/LineTransport.h"

#include <chrono>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
struct addrinfo;

namespace wm::net {

class TcpTransport final : public LineTransport {
public:
    TcpTransport() = default;
    ~TcpTransport() override;
    TcpTransport(const TcpTransport &) = delete;
    TcpTransport &operator=(const TcpTransport &) = delete;

    bool connect(const std::string &host, const std::string &port, const std::string &bindAddress) override;
    bool startTls(const std::string &peerName) override;
    bool sendAll(std::string_view data, int timeoutMs) override;
    bool readLine(std::string &line, int timeoutMs) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    bool isTls() const override { return ssl_ != nullptr; }

    // The folder "certs" beside the running program.
    static std::string programCertsFolder();

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { Ready, TimedOut, Stopped, Failed };

    bool resolve(const std::string &host, const std::string &port, ::addrinfo *&list);
    Wait waitFor(short events, int timeoutMs);
    bool waitFailed(Wait w, const char *what);
    bool rawSend(const char *data, size_t size, int timeoutMs);
    // Reads whatever the socket has (waiting up to timeoutMs) into buf.
    // Returns the byte count, 0 on failure (error set).
    size_t rawRecv(char *buf, size_t size, int timeoutMs);
    bool flushTls(int timeoutMs);
    bool fillPlain(int timeoutMs);
    bool tlsFail(const std::string &what);
    void freeTls();

    int fd_ = -1;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    BIO *netIn_ = nullptr;   // bytes from the socket into TLS
    BIO *netOut_ = nullptr;  // bytes from TLS to the socket
    std::string in_;         // plain bytes received, not yet handed out
    size_t inPos_ = 0;
    bool skipLf_ = false;  // the last line ended in CR: a LF next belongs to it
};

}  // namespace wm::net

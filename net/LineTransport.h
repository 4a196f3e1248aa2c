#pragma once
// A byte stream to a server read one line at a time: the layer under the POP3
// and SMTP clients. The real one is TCP with optional TLS (TcpTransport);
// tests may put their own beneath a session.
//
// No operation throws. Every failure is a false result with lastError() set to
// one of the codes of NetError.h and lastErrorText() telling why in words
// (for TLS: the certificate verification reason).
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wm::net {

class LineTransport {
public:
    // Longest line accepted by readLine, without its terminator.
    static constexpr size_t DefaultMaxLineLength = 4u << 20;
    // Time allowed for the name lookup, the TCP connect, and each wait of
    // the TLS handshake.
    static constexpr int DefaultConnectTimeout = 30000;

    virtual ~LineTransport() = default;

    // Called every HeartbeatRate ms while a wait goes on (connect, handshake,
    // send or read). 0 or no handler: no heartbeat.
    int HeartbeatRate = 0;
    std::function<void()> OnHeartbeat;
    // Set (typically from OnHeartbeat) to end the current wait as if no data
    // had come: the operation fails with NetTimedOut. Stays set until cleared
    // (the sessions clear it when they connect anew).
    bool StopFlag = false;

    // When set, every wait also ends at this moment, as a time-out: a bound on
    // a whole exchange, so that a server dripping a byte at a time cannot
    // stretch it without end. The default (the clock's epoch) sets none.
    std::chrono::steady_clock::time_point Deadline{};

    size_t MaxLineLength = DefaultMaxLineLength;
    int ConnectTimeout = DefaultConnectTimeout;
    // Extra trusted CA certificates (PEM files) for TLS, on top of the
    // system's trust store. Empty: the folder "certs" beside the program.
    std::string CertsFolder;

    // Resolves host, binds bindAddress when it is not empty and not "0.0.0.0",
    // and connects, trying each address of the host in turn. Closes any
    // previous connection first. Sets TCP_NODELAY.
    virtual bool connect(const std::string &host, const std::string &port, const std::string &bindAddress) = 0;
    // TLS client handshake on the open connection; the server certificate is
    // verified against the trust store and peerName (a host name or address).
    // Data already buffered from the plain connection is discarded.
    virtual bool startTls(const std::string &peerName) = 0;
    // Sends all of data (through TLS when on); timeoutMs bounds each wait
    // for the peer to take more.
    virtual bool sendAll(std::string_view data, int timeoutMs) = 0;
    // Reads one line ended by CR LF, LF or CR; the terminator is not part of
    // line. timeoutMs bounds each wait for data, not the whole line.
    virtual bool readLine(std::string &line, int timeoutMs) = 0;
    // Closes the connection (without error if none is open) and drops
    // buffered input. The last error stays readable.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isTls() const = 0;

    // While on, data must keep moving: at least floorBytes sent or received
    // in every windowMs, else the wait ends as a time-out. For message data,
    // which has no deadline of its own, so that a peer moving it a byte at a
    // time cannot hold the session for long. floorBytes 0: off.
    void watchProgress(size_t floorBytes, int windowMs)
    {
        progressFloor_ = floorBytes;
        progressWindow_ = std::chrono::milliseconds(windowMs);
        progressSince_ = std::chrono::steady_clock::now();
        progressBytes_ = 0;
    }

    // Closes the connection and records why: a session that meets a reply
    // it cannot take (too large) must not read the rest as the next reply.
    void abort(int code, std::string text)
    {
        close();
        fail(code, std::move(text));
    }

    // The error of the last operation (0 when it succeeded).
    int lastError() const { return lastError_; }
    const std::string &lastErrorText() const { return lastErrorText_; }
    void clearError()
    {
        lastError_ = 0;
        lastErrorText_.clear();
    }

protected:
    // Counts data moved; a window that met the floor starts the next one.
    void noteProgress(size_t n)
    {
        if (progressFloor_ == 0) return;
        progressBytes_ += n;
        if (progressBytes_ >= progressFloor_) {
            progressSince_ = std::chrono::steady_clock::now();
            progressBytes_ = 0;
        }
    }
    // When the current window ends unmet; the clock's epoch while off.
    std::chrono::steady_clock::time_point progressDeadline() const
    {
        return progressFloor_ ? progressSince_ + progressWindow_ : std::chrono::steady_clock::time_point{};
    }
    size_t progressFloor() const { return progressFloor_; }
    std::chrono::milliseconds progressWindow() const { return progressWindow_; }

    bool fail(int code, std::string text)
    {
        lastError_ = code;
        lastErrorText_ = std::move(text);
        return false;
    }

private:
    size_t progressFloor_ = 0;
    std::chrono::milliseconds progressWindow_{0};
    std::chrono::steady_clock::time_point progressSince_{};
    size_t progressBytes_ = 0;
    int lastError_ = 0;
    std::string lastErrorText_;
};

}  // namespace wm::net

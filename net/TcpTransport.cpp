#include "net/TcpTransport.h"

#include "net/NetError.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace wm::net {

namespace {

constexpr size_t ReadChunk = 64 * 1024;

std::string opensslErrors()
{
    std::string text;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

bool isIpAddress(const std::string &s)
{
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, s.c_str(), &a4) == 1 || inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

bool endsWithNoCase(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = s[s.size() - n + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Adds every PEM certificate file of folder to the context's trust store.
void loadCertsFolder(SSL_CTX *ctx, const std::string &folder)
{
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (!endsWithNoCase(name, ".pem") && !endsWithNoCase(name, ".crt") && !endsWithNoCase(name, ".cer")) continue;
        std::string path = folder + "/" + name;
        SSL_CTX_load_verify_file(ctx, path.c_str());
    }
    closedir(d);
    ERR_clear_error();  // an unreadable file only means fewer trusted roots
}

// Client contexts, one per certs folder, shared by all connections: loading
// the system's trust store costs more than a whole SMTP exchange on loopback.
// A context is made afresh when the folder changed (a certificate dropped in).
SSL_CTX *clientContext(const std::string &folder)
{
    static std::mutex mutex;
    static std::map<std::string, std::pair<SSL_CTX *, timespec>> cache;
    struct stat st {};
    stat(folder.c_str(), &st);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(folder);
    if (it != cache.end()) {
        const timespec &t = it->second.second;
        if (t.tv_sec == st.st_mtim.tv_sec && t.tv_nsec == st.st_mtim.tv_nsec) {
            SSL_CTX_up_ref(it->second.first);
            return it->second.first;
        }
        SSL_CTX_free(it->second.first);
        cache.erase(it);
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_cipher_list(ctx, "DEFAULT");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    loadCertsFolder(ctx, folder);
    ERR_clear_error();
    cache.emplace(folder, std::make_pair(ctx, st.st_mtim));
    SSL_CTX_up_ref(ctx);
    return ctx;
}

}  // namespace

TcpTransport::~TcpTransport() { close(); }

namespace {

// A name lookup in flight. It must outlive a lookup that could not be
// cancelled, so it lives on the heap and is then left to the resolver.
struct Lookup {
    std::string host, port;
    addrinfo hints{};
    gaicb req{};
};

}  // namespace

bool TcpTransport::resolve(const std::string &host, const std::string &port, addrinfo *&list)
{
    // An address needs no lookup (and no resolver thread).
    addrinfo numeric{};
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_socktype = SOCK_STREAM;
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &list) == 0 && list) return true;
    list = nullptr;

    auto *l = new Lookup;
    l->host = host;
    l->port = port;
    l->hints.ai_family = AF_UNSPEC;
    l->hints.ai_socktype = SOCK_STREAM;
    l->hints.ai_flags = AI_NUMERICSERV;
    l->req.ar_name = l->host.c_str();
    l->req.ar_service = l->port.c_str();
    l->req.ar_request = &l->hints;
    gaicb *reqs[1] = {&l->req};
    if (getaddrinfo_a(GAI_NOWAIT, reqs, 1, nullptr) != 0) {
        delete l;
        return fail(NetHostNotFound, "cannot resolve " + host);
    }
    // The lookup may ask a name server: bound it like every other wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ConnectTimeout, 0));
    const bool beat = HeartbeatRate > 0 && OnHeartbeat;
    int rc;
    while ((rc = gai_error(&l->req)) == EAI_INPROGRESS) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (StopFlag || left <= 0) {
            if (gai_cancel(&l->req) == EAI_CANCELED || gai_error(&l->req) != EAI_INPROGRESS) {
                if (gai_error(&l->req) == 0 && l->req.ar_result) freeaddrinfo(l->req.ar_result);
                delete l;
            }  // else the resolver still writes into it: leave it
            return fail(NetTimedOut, StopFlag ? "name lookup: stopped" : "name lookup of " + host + " timed out");
        }
        long long slice = beat ? std::min<long long>(left, HeartbeatRate) : left;
        timespec ts{time_t(slice / 1000), long(slice % 1000) * 1000000L};
        gai_suspend(reqs, 1, &ts);
        if (beat && gai_error(&l->req) == EAI_INPROGRESS) OnHeartbeat();
    }
    list = rc == 0 ? l->req.ar_result : nullptr;
    delete l;
    if (!list) return fail(NetHostNotFound, "cannot resolve " + host + ":" + port);
    return true;
}

std::string TcpTransport::programCertsFolder()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "certs";
    std::string exe(buf, size_t(n));
    size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/certs";
}

void TcpTransport::freeTls()
{
    if (ssl_) SSL_free(ssl_);  // frees both memory BIOs too
    ssl_ = nullptr;
    netIn_ = netOut_ = nullptr;
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
}

void TcpTransport::close()
{
    if (ssl_ && fd_ >= 0 && SSL_is_init_finished(ssl_)) {
        // Say goodbye in TLS too, without waiting for anything.
        SSL_shutdown(ssl_);
        char buf[256];
        int n = BIO_read(netOut_, buf, sizeof buf);
        if (n > 0) ::send(fd_, buf, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ERR_clear_error();
    freeTls();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_.clear();
    inPos_ = 0;
    skipLf_ = false;
}

TcpTransport::Wait TcpTransport::waitFor(short events, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (Deadline != Clock::time_point{} && Deadline < deadline) deadline = Deadline;
    if (auto slow = progressDeadline(); slow != Clock::time_point{} && slow < deadline) deadline = slow;
    const bool beat = HeartbeatRate > 0 && OnHeartbeat;
    for (;;) {
        if (StopFlag) return Wait::Stopped;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        int slice = int(beat ? std::min<long long>(left, HeartbeatRate) : left);
        pollfd p{fd_, events, 0};
        int r = ::poll(&p, 1, slice);
        if (r > 0) return Wait::Ready;
        if (r < 0 && errno != EINTR) return Wait::Failed;
        if (r == 0 && beat) OnHeartbeat();
        if (StopFlag) return Wait::Stopped;
        if (Clock::now() >= deadline) return Wait::TimedOut;
    }
}

bool TcpTransport::waitFailed(Wait w, const char *what)
{
    switch (w) {
    case Wait::TimedOut:
        if (progressFloor() && Clock::now() >= progressDeadline()) {
            const long long ms = progressWindow().count();
            const std::string window = ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
            return fail(NetTimedOut,
                        std::string(what) + ": less than " + std::to_string(progressFloor()) + " bytes in " + window);
        }
        return fail(NetTimedOut, std::string(what) + ": timed out");
    case Wait::Stopped:
        return fail(NetTimedOut, std::string(what) + ": stopped");
    default:
        return fail(NetClosed, std::string(what) + ": " + std::strerror(errno));
    }
}

bool TcpTransport::connect(const std::string &host, const std::string &port, const std::string &bindAddress)
{
    close();
    clearError();
    if (host.empty()) return fail(NetHostNotFound, "no host name");
    addrinfo *list = nullptr;
    if (!resolve(host, port, list)) return false;

    bool bindWanted = !bindAddress.empty() && bindAddress != "0.0.0.0" && bindAddress != "::";
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        fd_ = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd_ < 0) {
            fail(NetUnreachable, std::string("socket: ") + std::strerror(errno));
            continue;
        }
        if (bindWanted) {
            addrinfo bh{};
            bh.ai_family = ai->ai_family;
            bh.ai_socktype = SOCK_STREAM;
            bh.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
            addrinfo *local = nullptr;
            bool ok = getaddrinfo(bindAddress.c_str(), "0", &bh, &local) == 0 && local &&
                      ::bind(fd_, local->ai_addr, local->ai_addrlen) == 0;
            if (local) freeaddrinfo(local);
            if (!ok) {
                fail(NetUnreachable, "cannot bind local address " + bindAddress);
                ::close(fd_);
                fd_ = -1;
                continue;
            }
        }
        int r = ::connect(fd_, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            Wait w = waitFor(POLLOUT, ConnectTimeout);
            if (w == Wait::Ready) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
                errno = err;
                r = err == 0 ? 0 : -1;
            } else {
                if (w == Wait::Stopped) {
                    ::close(fd_);
                    fd_ = -1;
                    freeaddrinfo(list);
                    return fail(NetTimedOut, "connect: stopped");
                }
                errno = ETIMEDOUT;
                r = -1;
            }
        }
        if (r == 0) {
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            freeaddrinfo(list);
            clearError();
            return true;
        }
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        if (e == ECONNREFUSED) fail(NetRefused, "connection refused by " + host + ":" + port);
        else if (e == ETIMEDOUT) fail(NetTimedOut, "connect to " + host + ":" + port + " timed out");
        else fail(NetUnreachable, "connect to " + host + ":" + port + ": " + std::strerror(e));
    }
    freeaddrinfo(list);
    return false;
}

bool TcpTransport::rawSend(const char *data, size_t size, int timeoutMs)
{
    while (size > 0) {
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            noteProgress(size_t(n));
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait w = waitFor(POLLOUT, timeoutMs);
            if (w != Wait::Ready) return waitFailed(w, "send");
            continue;
        }
        return fail(NetClosed, std::string("send: ") + std::strerror(errno));
    }
    return true;
}

size_t TcpTransport::rawRecv(char *buf, size_t size, int timeoutMs)
{
    for (;;) {
        ssize_t n = ::recv(fd_, buf, size, 0);
        if (n > 0) {
            noteProgress(size_t(n));
            return size_t(n);
        }
        if (n == 0) {
            fail(NetClosed, "connection closed by the server");
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // About to wait: acknowledge at once, so a peer that sends a reply
            // in several small segments never waits for our delayed
            // acknowledgement. (While data streams in, acks may be delayed.)
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            Wait w = waitFor(POLLIN, timeoutMs);
            if (w != Wait::Ready) {
                waitFailed(w, "receive");
                return 0;
            }
            continue;
        }
        fail(NetClosed, std::string("receive: ") + std::strerror(errno));
        return 0;
    }
}

bool TcpTransport::flushTls(int timeoutMs)
{
    char buf[ReadChunk];
    for (;;) {
        int n = BIO_read(netOut_, buf, sizeof buf);
        if (n <= 0) return true;
        if (!rawSend(buf, size_t(n), timeoutMs)) return false;
    }
}

bool TcpTransport::tlsFail(const std::string &what)
{
    std::string reason;
    if (ssl_) {
        long v = SSL_get_verify_result(ssl_);
        if (v != X509_V_OK) reason = std::string("certificate refused: ") + X509_verify_cert_error_string(v);
    }
    std::string errs = opensslErrors();
    if (reason.empty()) reason = errs.empty() ? lastErrorText() : errs;
    int code = NetTlsFailed;
    std::string text = what + (reason.empty() ? std::string() : ": " + reason);
    freeTls();
    return fail(code, text);
}

bool TcpTransport::startTls(const std::string &peerName)
{
    if (fd_ < 0) return fail(NetNotConnected, "TLS: not connected");
    if (ssl_) return true;
    clearError();
    ERR_clear_error();
    ctx_ = clientContext(CertsFolder.empty() ? programCertsFolder() : CertsFolder);
    if (!ctx_) return tlsFail("TLS unavailable");

    ssl_ = SSL_new(ctx_);
    netIn_ = BIO_new(BIO_s_mem());
    netOut_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !netIn_ || !netOut_) {
        if (netIn_ && !ssl_) BIO_free(netIn_);
        if (netOut_ && !ssl_) BIO_free(netOut_);
        return tlsFail("TLS unavailable");
    }
    SSL_set_bio(ssl_, netIn_, netOut_);
    if (isIpAddress(peerName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peerName.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, peerName.c_str());
        SSL_set1_host(ssl_, peerName.c_str());
    }
    // Plain bytes that came before the upgrade must not be read as protected.
    in_.clear();
    inPos_ = 0;
    skipLf_ = false;

    char buf[ReadChunk];
    for (;;) {
        int r = SSL_connect(ssl_);
        if (!flushTls(ConnectTimeout)) return tlsFail("TLS handshake");
        if (r == 1) return true;
        int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_READ) return tlsFail("TLS handshake failed");
        size_t n = rawRecv(buf, sizeof buf, ConnectTimeout);
        if (n == 0) return tlsFail("TLS handshake");
        BIO_write(netIn_, buf, int(n));
    }
}

bool TcpTransport::sendAll(std::string_view data, int timeoutMs)
{
    clearError();
    if (fd_ < 0) return fail(NetNotConnected, "send: not connected");
    if (!ssl_) return rawSend(data.data(), data.size(), timeoutMs);
    while (!data.empty()) {
        size_t written = 0;
        ERR_clear_error();
        if (SSL_write_ex(ssl_, data.data(), std::min(data.size(), ReadChunk), &written) != 1)
            return fail(NetClosed, "TLS send: " + opensslErrors());
        data.remove_prefix(written);
        if (!flushTls(timeoutMs)) return false;
    }
    return true;
}

bool TcpTransport::fillPlain(int timeoutMs)
{
    if (inPos_ > 0 && inPos_ == in_.size()) {
        in_.clear();
        inPos_ = 0;
    } else if (inPos_ > ReadChunk && inPos_ * 2 > in_.size()) {
        in_.erase(0, inPos_);
        inPos_ = 0;
    }
    char buf[ReadChunk];
    if (!ssl_) {
        size_t n = rawRecv(buf, sizeof buf, timeoutMs);
        if (n == 0) return false;
        in_.append(buf, n);
        return true;
    }
    for (;;) {
        size_t got = 0;
        ERR_clear_error();
        int r = SSL_read_ex(ssl_, buf, sizeof buf, &got);
        if (r == 1) {
            in_.append(buf, got);
            return true;
        }
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) return fail(NetClosed, "connection closed by the server");
        if (e != SSL_ERROR_WANT_READ) return fail(NetClosed, "TLS receive: " + opensslErrors());
        // TLS may have something to answer (key update) before more comes.
        if (!flushTls(timeoutMs)) return false;
        size_t n = rawRecv(buf, sizeof buf, timeoutMs);
        if (n == 0) return false;
        BIO_write(netIn_, buf, int(n));
    }
}

bool TcpTransport::readLine(std::string &line, int timeoutMs)
{
    line.clear();
    clearError();
    if (fd_ < 0) return fail(NetNotConnected, "receive: not connected");
    size_t scanned = 0;  // bytes after inPos_ known to hold no terminator
    for (;;) {
        if (skipLf_ && inPos_ < in_.size()) {
            if (in_[inPos_] == '\n') ++inPos_;
            skipLf_ = false;
        }
        if (!skipLf_) {
            const char *begin = in_.data() + inPos_ + scanned;
            size_t n = in_.size() - inPos_ - scanned;
            const char *lf = static_cast<const char *>(std::memchr(begin, '\n', n));
            const char *cr = static_cast<const char *>(std::memchr(begin, '\r', lf ? size_t(lf - begin) : n));
            const char *hit = cr ? cr : lf;
            if (hit) {
                size_t len = size_t(hit - (in_.data() + inPos_));
                if (len > MaxLineLength) return fail(NetLineTooLong, "line too long");
                line.assign(in_.data() + inPos_, len);
                inPos_ += len + 1;
                if (*hit == '\r') {
                    if (inPos_ < in_.size()) {
                        if (in_[inPos_] == '\n') ++inPos_;
                    } else {
                        skipLf_ = true;
                    }
                }
                return true;
            }
            scanned = in_.size() - inPos_;
            if (scanned > MaxLineLength) return fail(NetLineTooLong, "line too long");
        }
        if (!fillPlain(timeoutMs)) return false;
    }
}

}  // namespace wm::net

#pragma once
// A scripted mail server on a loopback port, run on its own thread. Each
// script is one connection, accepted in turn, and reads like a transcript:
//   S: text   the server sends text + CR LF
//   R: text   the server sends text as is (\r, \n and \\ escapes)
//   C: text   the client's next line must be exactly text
//   C~ text   the client's next line must begin with text
//   TLS       server side of a TLS handshake, which must succeed
//   TLSFAIL   server side of a TLS handshake the client must refuse; the
//             script goes on over the bare socket
//   SLEEP ms  the server says nothing for ms
//   QUIET ms  the client must send nothing for ms (it waits for a reply)
//   EOF       the client must close the connection next
//   CLOSE     the server closes the connection
// Anything unexpected is recorded; finish() returns the record ("" when the
// client did exactly what the scripts expected).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace wm::net::test {

class FakeServer {
public:
    // cert names a certificate/key pair in the fixtures: "server",
    // "selfsigned" or "wrongname".
    explicit FakeServer(std::vector<std::string> scripts, std::string cert = "server");
    ~FakeServer();

    std::string port() const { return std::to_string(port_); }
    // Waits for the scripts to end and returns what went wrong.
    std::string finish();
    // Every line the client sent, over all connections, in order.
    std::vector<std::string> received() const { return received_; }

private:
    void run();
    void runScript(int fd, const std::string &script);

    std::vector<std::string> scripts_;
    std::string cert_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string errors_;
    std::vector<std::string> received_;
    bool finished_ = false;
};

// Folder of the test CA, to be used as a transport's CertsFolder.
std::string testCertsFolder();

}  // namespace wm::net::test

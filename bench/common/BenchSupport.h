#pragma once
// Small pieces the server benchmarks share: process and time helpers, the
// servers' environment file, the generated corpus and medians.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace wm::bench {

namespace fs = std::filesystem;

// The servers are stopped however the run ends.
inline char stopCommand[4096];

[[noreturn]] inline void die()
{
    if (stopCommand[0]) std::system(stopCommand);
    std::exit(1);
}

// On INT, TERM or HUP: the servers stopped, then the end with the signal's
// status (fork and exec only: a handler may call nothing else).
extern "C" inline void stopServersAndExit(int sig)
{
    if (fork() == 0) {
        execl("/bin/sh", "sh", "-c", stopCommand, static_cast<char *>(nullptr));
        _exit(127);
    }
    int st;
    wait(&st);
    _exit(128 + sig);
}

// Remembers the command that stops the servers and runs it if the
// benchmark is ended by a signal.
inline void stopServersOnSignal(const std::string &command)
{
    std::snprintf(stopCommand, sizeof stopCommand, "%s", command.c_str());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, stopServersAndExit);
}

struct Cost {
    double wall = 0, cpu = 0;
};

inline double cpuSeconds(int who)
{
    rusage r{};
    getrusage(who, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string shellQuote(const std::string &s)
{
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Runs argv with stdin from inPath (or /dev/null); returns the exit status.
inline int spawn(const std::vector<std::string> &argv, const std::string &inPath = "/dev/null",
                 const std::string &outPath = "/dev/null")
{
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

// A generated message of about `size` bytes: headers, text with dot lines,
// and a base64 attachment. LF line ends, as Maildir files have.
inline std::string makeMessage(int n, size_t size, std::mt19937 &rng)
{
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string m;
    m.reserve(size + 1024);
    m += "From: Sender " + std::to_string(n % 37) + " <sender" + std::to_string(n % 37) + "@example.test>\n";
    m += "To: rcpt@example.test\nSubject: Generated message " + std::to_string(n) + "\n";
    m += "Date: Sun, 13 Dec 2026 12:00:00 +0000\nMessage-ID: <gen." + std::to_string(n) + "@example.test>\n";
    m += "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n";
    m += "Content-Type: text/plain; charset=us-ascii\n\nHello,\n.\n..a line with dots\n";
    for (int i = 0; i < 20; ++i) m += "Some words of text for line " + std::to_string(i) + " of the body.\n";
    m += "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
    std::string line(76, 'A');
    while (m.size() < size) {
        for (char &c : line) c = b64[rng() & 63];
        m += line;
        m += '\n';
    }
    m += "--b--\n";
    return m;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// mpop fetching the whole mailbox into a fresh Maildir under work, keeping
// the server copies or deleting them; count is the messages it delivered.
inline Cost runMpop(const std::map<std::string, std::string> &env, const std::string &work, bool tls, bool keep,
                    size_t &count)
{
    std::string out = work + "/mpop";
    fs::remove_all(out);
    for (const char *sub : {"cur", "new", "tmp"}) fs::create_directories(out + "/" + sub);
    fs::remove(work + "/mpop.uidls");
    std::vector<std::string> argv = {"mpop",
                                     "-C",
                                     "/dev/null",
                                     "--host=127.0.0.1",
                                     "--port=" + env.at(tls ? "POP3S_PORT" : "POP3_PORT"),
                                     std::string("--tls=") + (tls ? "on" : "off"),
                                     "--tls-starttls=off",
                                     "--tls-trust-file=" + env.at("CERTS") + "/ca.pem",
                                     "--auth=user",
                                     "--user=" + env.at("MAIL_USER"),
                                     "--passwordeval=echo " + shellQuote(env.at("MAIL_PASSWORD")),
                                     "--delivery=maildir," + out,
                                     std::string("--keep=") + (keep ? "on" : "off"),
                                     "--only-new=off",
                                     "--received-header=off",
                                     "--uidls-file=" + work + "/mpop.uidls",
                                     "--quiet"};
    double c0 = cpuSeconds(RUSAGE_CHILDREN), t0 = now();
    int rc = spawn(argv, "/dev/null", work + "/mpop.log");
    Cost c{now() - t0, cpuSeconds(RUSAGE_CHILDREN) - c0};
    if (rc != 0) {
        std::fprintf(stderr, "mpop failed (%d), see %s/mpop.log\n", rc, work.c_str());
        die();
    }
    count = 0;
    for (const auto &e : fs::directory_iterator(out + "/new")) (void)e, ++count;
    return c;
}

}  // namespace wm::bench

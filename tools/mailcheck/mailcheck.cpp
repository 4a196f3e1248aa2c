// mailcheck: checks a mail account from the command line with the program's
// own POP3 and SMTP clients.
//
//   mailcheck pop3 [options] stat
//   mailcheck pop3 [options] uidl
//   mailcheck pop3 [options] fetch DIR     every message to DIR/<n>.eml
//   mailcheck pop3 [options] delete N...
//   mailcheck smtp [options] --from ADDR --to ADDR FILE
//   mailcheck ping HOST PORT
//
// Options (an account's settings):
//   --host H --port P --bind ADDR     server, port, local address
//   --user U                          user name
//   --password-env VAR                password from an environment variable
//   --password-file F                 password from the first line of a file
//                                     (never on the command line: others can read it there)
//   --tls                             TLS from the first byte
//   --starttls                        SMTP: upgrade with STARTTLS; POP3: STLS when offered
//   --auth all|login|apop             POP3 login method (default all)
//   --delete                          POP3 fetch: delete each message once written
//   --timeout MS                      time limit per wait (default 60000)
//   --certs DIR                       extra trusted CA certificates
//   --quiet                           print nothing but errors
#include "net/NetError.h"
#include "net/PingOK.h"
#include "net/TPOP3Send.h"
#include "net/TSMTPSend.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace wm::net;

namespace {

struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> args;
    bool has(const std::string &k) const { return values.count(k) != 0; }
    std::string get(const std::string &k, const std::string &d = {}) const
    {
        auto it = values.find(k);
        return it == values.end() ? d : it->second;
    }
};

const char *Flags[] = {"--tls", "--starttls", "--delete", "--quiet"};
const char *Valued[] = {"--host",    "--port",  "--bind", "--user", "--password-env", "--password-file", "--auth",
                        "--timeout", "--certs", "--from", "--to"};

int usage()
{
    std::cerr << "usage: mailcheck pop3 [options] stat|uidl|fetch DIR|delete N...\n"
                 "       mailcheck smtp [options] --from ADDR --to ADDR FILE\n"
                 "       mailcheck ping HOST PORT\n"
                 "options: --host H --port P --bind ADDR --user U --password-env VAR\n"
                 "         --password-file F --tls --starttls --auth all|login|apop --delete\n"
                 "         --timeout MS --certs DIR --quiet\n";
    return 2;
}

bool parse(int argc, char **argv, int from, Options &o)
{
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        bool known = false;
        for (const char *f : Flags)
            if (a == f) {
                o.values[a] = "1";
                known = true;
            }
        for (const char *v : Valued)
            if (a == v) {
                if (i + 1 >= argc) return false;
                o.values[a] = argv[++i];
                known = true;
            }
        if (!known) {
            if (a.rfind("--", 0) == 0) return false;
            o.args.push_back(a);
        }
    }
    return true;
}

bool password(const Options &o, std::string &pw)
{
    if (o.has("--password-env")) {
        const char *v = std::getenv(o.get("--password-env").c_str());
        if (!v) {
            std::cerr << "mailcheck: environment variable " << o.get("--password-env") << " is not set\n";
            return false;
        }
        pw = v;
    } else if (o.has("--password-file")) {
        std::ifstream in(o.get("--password-file"));
        if (!in || !std::getline(in, pw)) {
            std::cerr << "mailcheck: cannot read " << o.get("--password-file") << "\n";
            return false;
        }
        if (!pw.empty() && pw.back() == '\r') pw.pop_back();
    }
    return true;
}

void socketReason(LineTransport &s)
{
    if (s.lastError() != 0)
        std::cerr << "  socket: " << s.lastError() << " " << netErrorName(s.lastError()) << ": " << s.lastErrorText()
                  << "\n";
}

int pop3(const Options &o)
{
    if (o.args.empty()) return usage();
    TPOP3Send pop;
    pop.TargetHost = o.get("--host", pop.TargetHost);
    pop.TargetPort = o.get("--port", o.has("--tls") ? "995" : "110");
    pop.IPInterface = o.get("--bind", pop.IPInterface);
    pop.UserName = o.get("--user");
    if (!password(o, pop.Password)) return 2;
    pop.FullSSL = o.has("--tls");
    pop.AutoTLS = o.has("--starttls");
    pop.Timeout = std::atoi(o.get("--timeout", "60000").c_str());
    if (o.has("--certs")) pop.Sock().CertsFolder = o.get("--certs");
    std::string auth = o.get("--auth", "all");
    pop.AuthType = auth == "login"  ? TPOP3AuthType::POP3AuthLogin
                   : auth == "apop" ? TPOP3AuthType::POP3AuthAPOP
                                    : TPOP3AuthType::POP3AuthAll;
    const bool quiet = o.has("--quiet");
    auto failed = [&](const char *step) {
        std::cerr << "POP3 ERROR: " << step << ": " << pop.ResultString << "\n";
        socketReason(pop.Sock());
        pop.CloseMailbox();
        return 1;
    };

    if (!pop.OpenMailbox()) {
        std::cerr << "POP3 ERROR: login to " << pop.TargetHost << ": " << pop.ResultString << "\n";
        socketReason(pop.Sock());
        return 1;
    }
    const std::string &what = o.args[0];
    if (what == "stat") {
        if (!pop.QueryStat()) return failed("STAT");
        std::cout << pop.StatCount << " messages, " << pop.StatSize << " octets\n";
    } else if (what == "uidl") {
        if (!pop.QueryStat()) return failed("STAT");
        if (pop.StatCount > 0) {
            if (!pop.ListUids()) return failed("UIDL");
            for (const auto &l : pop.FullResult) std::cout << l << "\n";
        }
    } else if (what == "fetch") {
        if (o.args.size() != 2) return usage();
        if (!pop.QueryStat()) return failed("STAT");
        // Files are named by message number: the server's ids never reach a path.
        for (int64_t n = 1; n <= pop.StatCount; ++n) {
            if (!pop.QueryListSize(n)) return failed("LIST");
            if (!pop.RetrieveMessage(n)) return failed("RETR");
            std::string path = o.args[1] + "/" + std::to_string(n) + ".eml";
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            const std::string &text = pop.FullResult.text();
            out.write(text.data(), std::streamsize(text.size()));
            out.close();
            if (!out) {
                std::cerr << "mailcheck: cannot write " << path << "\n";
                pop.CloseMailbox();
                return 1;
            }
            if (!quiet) std::cout << path << " " << pop.ListSize << "\n";
            if (o.has("--delete") && !pop.DeleteMessage(n)) return failed("DELE");
        }
    } else if (what == "delete") {
        for (size_t i = 1; i < o.args.size(); ++i)
            if (!pop.DeleteMessage(std::atoll(o.args[i].c_str()))) return failed("DELE");
    } else {
        pop.CloseMailbox();
        return usage();
    }
    if (!pop.CloseMailbox()) {
        std::cerr << "POP3 ERROR: QUIT: " << pop.ResultString << "\n";
        return 1;
    }
    return 0;
}

// The file as lines, without their CR LF / LF ends.
std::vector<std::string> readLines(const std::string &path, size_t &bytes, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes = all.size();
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        size_t end = nl == std::string::npos ? all.size() : nl;
        size_t len = end - pos;
        if (len > 0 && all[end - 1] == '\r') --len;
        lines.emplace_back(all, pos, len);
        pos = nl == std::string::npos ? all.size() : nl + 1;
    }
    return lines;
}

int smtp(const Options &o)
{
    if (o.args.size() != 1 || !o.has("--from") || !o.has("--to")) return usage();
    TSMTPSend smtp;
    smtp.TargetHost = o.get("--host", "127.0.0.1");
    smtp.TargetPort = o.get("--port", o.has("--tls") ? "465" : "25");
    smtp.IPInterface = o.get("--bind", smtp.IPInterface);
    smtp.UserName = o.get("--user");
    if (!password(o, smtp.Password)) return 2;
    smtp.FullSSL = o.has("--tls");
    smtp.UpgradeTLS = o.has("--starttls");
    smtp.Timeout = std::atoi(o.get("--timeout", "60000").c_str());
    if (o.has("--certs")) smtp.Sock().CertsFolder = o.get("--certs");
    size_t bytes = 0;
    bool ok = false;
    std::vector<std::string> lines = readLines(o.args[0], bytes, ok);
    if (!ok) {
        std::cerr << "mailcheck: cannot read " << o.args[0] << "\n";
        return 2;
    }
    // The same steps and error lines as sending the Out Box.
    int status = 0;
    auto error = [&](const char *step) {
        std::cerr << "SMTP ERROR: " << step << ":" << smtp.StatusText() << "\n";
        if (!smtp.ResultString.empty()) std::cerr << "  server: " << smtp.ResultString << "\n";
        socketReason(smtp.Sock());
        status = 1;
    };
    if (!smtp.Login()) error("Login");
    if (smtp.UpgradeTLS && !smtp.StartTLS()) error("StartTLS");
    if (status == 0 && !smtp.MailFrom(o.get("--from"), int64_t(bytes))) error("MailFrom");
    if (status == 0 && !smtp.MailTo(o.get("--to"))) error("MailTo");
    if (status == 0 && !smtp.MailData(lines)) error("MailData");
    if (!smtp.Logout()) error("Logout");
    if (status == 0 && !o.has("--quiet")) std::cout << "sent " << o.args[0] << " (" << bytes << " octets)\n";
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    Options o;
    if (!parse(argc, argv, 2, o)) return usage();
    if (cmd == "pop3") return pop3(o);
    if (cmd == "smtp") return smtp(o);
    if (cmd == "ping" && o.args.size() == 2) {
        bool up = PingOK(o.args[0], o.args[1]);
        std::cout << o.args[0] << (up ? " answers\n" : " does not answer\n");
        return up ? 0 : 1;
    }
    return usage();
}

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
//   --store DIR --account ACCID       start from that account of the store in
//                                     the program folder DIR (the program must
//                                     not be running); the options below
//                                     override its values; smtp: --from
//                                     defaults to the account's address
//   --host H --port P --bind ADDR     server, port, local address
//   --user U                          user name
//   --password-env VAR                password from an environment variable
//   --password-file F                 password from the first line of a file
//                                     (never on the command line: others can read it there)
//   --tls                             TLS from the first byte
//   --starttls                        SMTP: upgrade with STARTTLS; POP3: STLS when offered
//   --no-tls                          plain, whatever the account says
//   --auth all|login|apop             POP3 login method (default all)
//   --delete                          POP3 fetch: delete each message once written
//   --timeout MS                      time limit per wait (default 60000)
//   --certs DIR                       extra trusted CA certificates
//   --quiet                           print nothing but errors
#include "text/TextRoutines.h"
#include "net/NetError.h"
#include "net/PingOK.h"
#include "net/ServerSettings.h"
#include "net/TPOP3Send.h"
#include "net/TSMTPSend.h"
#include "mail/AccountServers.h"
#include "store/TDD.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace wm::net;
using wm::AccountServers;
using wm::printableText;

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

const char *Flags[] = {"--tls", "--starttls", "--no-tls", "--delete", "--quiet"};
const char *Valued[] = {"--host",    "--port",  "--bind", "--user", "--password-env", "--password-file", "--auth",
                        "--timeout", "--certs", "--from", "--to",   "--store",        "--account"};

int usage()
{
    std::cerr << "usage: mailcheck pop3 [options] stat|uidl|fetch DIR|delete N...\n"
                 "       mailcheck smtp [options] --from ADDR --to ADDR FILE\n"
                 "       mailcheck ping HOST PORT\n"
                 "options: --store DIR --account ACCID --host H --port P --bind ADDR --user U\n"
                 "         --password-env VAR --password-file F --tls|--starttls|--no-tls\n"
                 "         --auth all|login|apop --delete\n"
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

// Whole decimal number in [lo, hi], else false.
bool number(const std::string &text, long long lo, long long hi, long long &v)
{
    char *end = nullptr;
    v = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0 && v >= lo && v <= hi;
}

// The account of --store/--account, when given.
bool storeAccount(const Options &o, std::optional<AccountServers> &account)
{
    if (!o.has("--store") && !o.has("--account")) return true;
    long long accid = 0;
    if (!o.has("--store") || !number(o.get("--account"), 1, INT32_MAX, accid)) {
        std::cerr << "mailcheck: --store DIR and --account ACCID go together\n";
        return false;
    }
    // The data module makes its working folders: never beside a wrong path.
    if (!std::filesystem::is_directory(std::filesystem::path(o.get("--store")) / "MAIL")) {
        std::cerr << "mailcheck: no mail store in " << o.get("--store") << "\n";
        return false;
    }
    try {
        wm::TDD dd(o.get("--store"));
        dd.openStore();
        account = wm::findAccountServers(dd, accid);
    } catch (const std::exception &e) {
        std::cerr << "mailcheck: " << e.what() << "\n";
        return false;
    }
    if (!account) {
        std::cerr << "mailcheck: the store has no account " << accid << "\n";
        return false;
    }
    return true;
}

// The server settings: the account's (when one is named), then the options.
bool settings(const Options &o, bool smtp, const std::optional<AccountServers> &account, ServerSettings &s)
{
    if (account) s = smtp ? account->smtp : account->pop3;
    else s.host = "127.0.0.1";
    if (o.has("--tls") + o.has("--starttls") + o.has("--no-tls") > 1) {
        std::cerr << "mailcheck: --tls, --starttls and --no-tls exclude each other\n";
        return false;
    }
    if (o.has("--tls")) s.tls = TlsMode::Implicit;
    if (o.has("--starttls")) s.tls = TlsMode::StartTls;
    if (o.has("--no-tls")) s.tls = TlsMode::None;
    s.host = o.get("--host", s.host);
    long long v = 0;
    if (o.has("--port")) {
        if (!number(o.get("--port"), 1, 65535, v)) {
            std::cerr << "mailcheck: bad port " << o.get("--port") << "\n";
            return false;
        }
        s.port = int(v);
    } else if (!account) {
        s.port = smtp ? usualSmtpPort(s.tls) : usualPop3Port(s.tls);
    }
    s.localAddress = o.get("--bind", s.localAddress);
    s.user = o.get("--user", s.user);
    if (!password(o, s.password)) return false;
    if (o.has("--timeout")) {
        if (!number(o.get("--timeout"), 1, INT32_MAX, v)) {
            std::cerr << "mailcheck: bad time limit " << o.get("--timeout") << "\n";
            return false;
        }
        s.timeoutMs = int(v);
    }
    s.certsFolder = o.get("--certs", s.certsFolder);
    return true;
}


void socketReason(LineTransport &s)
{
    if (s.lastError() != 0)
        std::cerr << "  socket: " << s.lastError() << " " << netErrorName(s.lastError()) << ": "
                  << printableText(s.lastErrorText()) << "\n";
}

int pop3(const Options &o)
{
    if (o.args.empty()) return usage();
    std::optional<AccountServers> account;
    ServerSettings s;
    if (!storeAccount(o, account) || !settings(o, false, account, s)) return 2;
    TPOP3Send pop;
    pop.apply(s);
    std::string auth = o.get("--auth", "all");
    pop.AuthType = auth == "login"  ? TPOP3AuthType::POP3AuthLogin
                   : auth == "apop" ? TPOP3AuthType::POP3AuthAPOP
                                    : TPOP3AuthType::POP3AuthAll;
    const bool quiet = o.has("--quiet");
    auto failed = [&](const char *step) {
        std::cerr << "POP3 ERROR: " << step << ": " << printableText(pop.ResultString) << "\n";
        socketReason(pop.Sock());
        pop.CloseMailbox();
        return 1;
    };

    if (!pop.OpenMailbox()) {
        std::cerr << "POP3 ERROR: login to " << pop.TargetHost << ": " << printableText(pop.ResultString) << "\n";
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
            for (const auto &l : pop.FullResult) std::cout << printableText(l) << "\n";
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
        std::cerr << "POP3 ERROR: QUIT: " << printableText(pop.ResultString) << "\n";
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
    std::optional<AccountServers> account;
    ServerSettings s;
    if (!storeAccount(o, account) || !settings(o, true, account, s)) return 2;
    const std::string from = o.get("--from", account ? account->from : std::string());
    if (o.args.size() != 1 || from.empty() || !o.has("--to")) return usage();
    TSMTPSend smtp;
    smtp.apply(s);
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
        if (!smtp.ResultString.empty()) std::cerr << "  server: " << printableText(smtp.ResultString) << "\n";
        socketReason(smtp.Sock());
        status = 1;
    };
    if (!smtp.Login()) error("Login");
    if (smtp.UpgradeTLS && !smtp.StartTLS()) error("StartTLS");
    if (status == 0 && !smtp.MailFrom(from, int64_t(bytes))) error("MailFrom");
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

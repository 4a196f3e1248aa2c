// wm-try-setup: readies a freshly laid-down store for the try mode. It adds one
// account for the private loopback mail servers and puts one correspondent in
// the address book, so that their mail lands straight in the In Box.
//
//   wm-try-setup PROGRAM_FOLDER SERVERS_ENV
//
// SERVERS_ENV is the file the test server harness writes (ports, user,
// password). The password is read from it, never from the command line.
#include "store/Names.h"
#include "store/TDD.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::map<std::string, std::string> env;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char *key : {"POP3S_PORT", "SMTP_PORT", "MAIL_USER", "MAIL_PASSWORD"})
        if (env[key].empty()) throw std::runtime_error(std::string("no ") + key + " in " + path);
    return env;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wm-try-setup PROGRAM_FOLDER SERVERS_ENV\n");
        return 2;
    }
    try {
        auto env = readEnv(argv[2]);
        wm::TDD dd(argv[1]);
        dd.openStore();
        auto &a = *dd.EMaccounts;
        if (a.recordCount() > 0) {
            std::printf("the store already has an account; nothing changed\n");
            return 0;
        }
        const std::string pw = dd.PWencode(env["MAIL_PASSWORD"]);
        a.insert();
        a.setField("TITLE", "Try-out account");
        a.setField("FROM", "you@wendrisk.test");
        a.setField("NAME", "Robin Newcomer");
        a.setField("POSITION", "Trying WendriskMail");
        a.setField("SIGNATURE", true);
        // POP3 over TLS from the first byte and SMTP upgraded with STARTTLS, both
        // checked against the test CA in the "certs" folder beside the program.
        a.setField("POP3HOST", "localhost");
        a.setField("POP3USER", env["MAIL_USER"]);
        a.setField("POP3PW", pw);
        a.setField("POP3PORT", std::stoi(env["POP3S_PORT"]));
        a.setField("POP3TLS", true);
        a.setField("POP3AUTO", true);
        a.setField("DELETEIN", wm::account::DeleteFromServer);
        a.setField("SMTPHOST", "localhost");
        a.setField("SMTPPORT", std::stoi(env["SMTP_PORT"]));
        a.setField("SMTPAUTH", true);
        a.setField("SMTPUSER", env["MAIL_USER"]);
        a.setField("SMTPPW", pw);
        a.setField("SMTPTLS", true);
        a.setField("SMTPTLSMODE", wm::account::TlsStartTls);
        a.setField("DEFAULT", wm::account::IsDefault);
        a.post();
        auto &b = *dd.EMbook;
        b.insert();
        b.setField("NAME", "Alice Archer");
        b.setField("EMAIL", "alice@archer.example");
        b.post();
        dd.closeAllCursors();
        dd.closeConnection();
        std::printf("account and address book ready in %s\n", argv[1]);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wm-try-setup: %s\n", e.what());
        return 1;
    }
}

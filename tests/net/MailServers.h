#pragma once
// Private Dovecot and Postfix instances on loopback (mailservers.sh), started
// once for a test program and stopped by their PIDs at its end, or by their
// watchdog when the program dies without an end.
#include <cstdlib>
#include <map>
#include <string>

namespace wm::net::test {

class MailServers {
public:
    // Starts the servers in a fresh temporary folder. When they cannot run
    // here, ok() is false and why() says why.
    MailServers();
    ~MailServers();
    MailServers(const MailServers &) = delete;
    MailServers &operator=(const MailServers &) = delete;

    bool ok() const { return ok_; }
    // The test command (ctest) sets WM_REQUIRE_SERVERS=1: there the servers
    // are part of the suite and not starting them is a failure; a program run
    // alone where they are not installed may skip, saying why.
    static bool required()
    {
        const char *v = std::getenv("WM_REQUIRE_SERVERS");
        return v && std::string(v) == "1";
    }
    const std::string &why() const { return why_; }
    // A value of servers.env: POP3_PORT, POP3S_PORT, SMTP_PORT, SMTPS_PORT,
    // SMTP_LOGIN_PORT, SMTP_DKIM_PORT, DKIM_AUTHSERV_ID, DKIM_DOMAIN,
    // DKIM_SELECTOR, DKIM_KEY, MAIL_USER, MAIL_PASSWORD, MAILDIR, CERTS.
    std::string operator[](const std::string &key) const;
    const std::string &folder() const { return dir_; }

private:
    bool ok_ = false;
    std::string why_;
    std::string dir_;
    std::string script_;
    std::map<std::string, std::string> env_;
    int watchWrite_ = -1;  // its closing, at the end or with the process, stops the servers
};

}  // namespace wm::net::test

#pragma once
// An EMaccounts row as the mail clients need it: the POP3 and the SMTP server
// settings, passwords in clear, plus the few fields the download cycle and the
// sending run read beside them.
#include "net/ServerSettings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace wm {

class Cursor;
class TDD;

struct AccountServers {
    int64_t accid = 0;
    std::string title;
    std::string from;            // FROM: the sender address of From and MAIL FROM
    bool isDefault = false;      // DEFAULT = 1
    bool pop3Auto = false;       // POP3AUTO: "Include in CHECK NEW"
    bool leaveOnServer = false;  // DELETEIN = -1: never DELE (any value of 0 or more deletes)
    bool screen = false;         // SCREEN: unknown senders' mail comes as headers only
    // POP3HOST, POP3PORT, POP3USER, PWdecode(POP3PW); implicit TLS exactly
    // when POP3TLS (the program never asks a POP3 server for STLS).
    net::ServerSettings pop3;
    // SMTPHOST, SMTPPORT; SMTPUSER and PWdecode(SMTPPW) only when SMTPAUTH,
    // else both empty; TLS off unless SMTPTLS, then STARTTLS when SMTPTLSMODE
    // is 1 ("Alternative") and implicit otherwise ("Normal", which is also how
    // the accounts window shows any other value).
    net::ServerSettings smtp;

    bool operator==(const AccountServers &) const = default;
};

// The current row of a cursor on EMaccounts (DD.EMaccounts while the download
// cycle walks it). Throws StoreError on a closed or empty cursor, or when the
// store has no password key. The cursor does not move.
AccountServers readAccountServers(TDD &dd, Cursor &accounts);

// The account with this ACCID, read through a cursor of its own so that
// DD.EMaccounts stays where it is; nullopt when there is none. Throws
// StoreError when the store is not open.
std::optional<AccountServers> findAccountServers(TDD &dd, int64_t accid);

// The account a message with this ACCID is sent through:
// that account, or the default account (the first in the "default" index)
// when it no longer exists; nullopt only when no account exists at all.
std::optional<AccountServers> sendingAccountServers(TDD &dd, int64_t accid);

// Ports are held in 16-bit signed fields: one above 32767 comes back
// negative, and reads as the port it was.
int accountPort(Cursor &accounts, const char *field);

// A cursor of its own on EMaccounts, open on the given index. Throws
// StoreError when the store is closed.
Cursor accountsCursor(TDD &dd, const char *index);

}  // namespace wm

#pragma once
// Reading and saving one mail account (a row of EMaccounts) as the accounts
// window edits it: the checks a save must pass, the row's fields, and the
// default account, which moves only here. While any account exists exactly
// one has DEFAULT account::IsDefault.
#include "store/TDD.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wm::mail {

// One account as the editor shows it; passwords in the clear.
struct AccountInput {
    int64_t accid = 0;  // the row edited; 0 for a new account
    std::string title, from;
    bool makeDefault = false;  // "Default Account for sending?"
    bool pop3Auto = true;
    std::string pop3Host;
    int pop3Port = 110;  // 1 to 65535; anything else counts as not filled in
    bool pop3Tls = false;
    std::string pop3User, pop3Password;
    bool leaveOnServer = false;
    std::string smtpHost;
    int smtpPort = 25;
    bool smtpTls = false;
    bool smtpStartTls = false;  // the "Alternative" mode
    bool smtpAuth = false;
    std::string smtpUser, smtpPassword;  // written only with smtpAuth
    std::string name, position;
    // The id the server writes in Authentication-Results; empty for the
    // default (TrustedAuthId).
    std::string authId;
    // Unknown senders' mail is fetched as headers only (mail/Download.h).
    bool screen = false;
    bool signature = false;
    enum class Logo { Keep, Clear, Replace };
    Logo logo = Logo::Keep;
    std::string logoJpeg;  // the new logo with Replace; ReadAccount gives the stored one
};

// Why a save was refused, in the order the checks run.
enum class AccountRefusal {
    Incomplete,       // a needed box is empty or a port is outside 1 to 65535
    DefaultUnticked,  // the default account would lose its flag
    NoSignatureName,  // the signature is on without a name
    Gone,             // the row edited is no longer stored
};

struct AccountSaved {
    std::vector<AccountRefusal> refused;  // empty when saved
    int64_t accid = 0;                    // the row written
    bool ok() const { return refused.empty(); }
};

// The current row of acc (EMaccounts) as the editor shows it.
AccountInput ReadAccount(TDD &dd, Cursor &acc);

// The refusals a save of in would meet now, without writing anything. The
// signature is checked only when the first two pass; Gone stands alone.
std::vector<AccountRefusal> CheckAccount(TDD &dd, const AccountInput &in);

// Checks in and, when it passes, writes the row and moves the default in one
// transaction: the first account becomes the default and takes part in
// CHECK NEW; a saved account asking to be the default takes the flag from
// the former one. A failure leaves every row as it was. DD.EMaccounts is
// refreshed and stands on the saved row afterwards.
AccountSaved SaveAccount(TDD &dd, const AccountInput &in);

// The authentication id whose Authentication-Results count for mail of the
// account on the current row of acc: its AUTHID, or when that is empty the
// registrable domain of its POP3 host. Empty on an empty table.
[[nodiscard]] std::string TrustedAuthId(Cursor &acc);
// The same for the account accid (0 or a missing one: the default account).
[[nodiscard]] std::string TrustedAuthId(TDD &dd, int64_t accid);

}  // namespace wm::mail

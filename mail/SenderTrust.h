#pragma once
// What the program knows about a message's sender, worked out once when the
// message is stored and kept in a short code (the TRUST field of EMpresort
// and EMemails), so the lists and the view need no raw message:
//  - what the account's own mail server found (SPF, DKIM, DMARC), from the
//    one Authentication-Results field that counts;
//  - whether the sender only looks like someone in the address book: an
//    address confusable with a contact's, a display name holding another
//    address or domain or the name of a contact elsewhere, a Reply-To in
//    another domain.
// A sender whose address is in the address book is never suspected of
// looking like a contact.
#include "mail/AuthResults.h"
#include "mime/MessHeader.h"
#include "store/TDD.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wm::mail {

// The overall verdict on the From domain.
namespace verdict {
inline constexpr char Pass[] = "pass";      // DMARC passed, or a valid signature of the From domain
inline constexpr char Fail[] = "fail";      // DMARC failed: the From domain's servers did not send it
inline constexpr char Broken[] = "broken";  // the From domain's signature does not hold
inline constexpr char Other[] = "other";    // signed only by an unrelated domain
inline constexpr char Open[] = "open";      // checked, nothing confirmed or refuted
}  // namespace verdict

struct SenderFacts {
    // Verification; checked false when no field counted.
    bool checked = false;
    std::string spf, dkim, dkimDomain, dmarc;  // results in lower case; the signer in ASCII form
    std::string verdict;                       // one of verdict::
    // The sender's address was in the address book.
    bool known = false;
    std::string looksLike;  // a contact's address the sender's looks like
    std::string nameOf;     // a contact whose name the sender uses from elsewhere
    std::string nameShows;  // the address or domain the display name holds
    std::string replyTo;    // the registrable domain replies go to, when another
    bool operator==(const SenderFacts &) const = default;
};

// The code kept in the store ("" when there is nothing to say) and back.
[[nodiscard]] std::string EncodeTrust(const SenderFacts &f);
[[nodiscard]] SenderFacts DecodeTrust(std::string_view code);

// The verification part of the facts for a message from fromAddress.
void Verify(SenderFacts &f, const AuthResultsField &field, std::string_view fromAddress);

struct BookEntry {
    std::string name, email;
};

// The lookalike checks against one address book, which it reads once (at the
// first message that needs it) and keeps: one object serves a whole check or
// import.
class SenderCheck {
public:
    explicit SenderCheck(TDD &dd) : dd_(&dd) {}
    explicit SenderCheck(const std::vector<BookEntry> &book) { load(book); }

    // The facts of a message from its decoded header and its header lines,
    // with the account's authentication id (empty: no verification).
    SenderFacts check(const mime::TMessHeader &h, const std::vector<std::string> &headerLines,
                      std::string_view trustedId);
    // The authentication id of account accid (0: the default account's),
    // read once per account.
    const std::string &trustedId(int64_t accid);

private:
    struct Entry {
        std::string name, email, host, reg, hostKey, flatKey, regLabelKey, suffix, localKey;
    };
    void ensureBook();
    void load(const std::vector<BookEntry> &book);
    void lookalikes(SenderFacts &f, const std::string &name, const std::string &email);

    TDD *dd_ = nullptr;
    bool loaded_ = false;
    std::vector<Entry> book_;
    std::unordered_set<std::string> emails_;
    std::map<int64_t, std::string> ids_;
};

// What a person reads. fromAddress is the message's sender ("Name <a@b>" or
// a plain address).
// The verification in words ("" when no field counted).
[[nodiscard]] std::string VerificationLine(const SenderFacts &f);
// The warnings, each a sentence; none for an honest sender.
[[nodiscard]] std::vector<std::string> TrustWarnings(const SenderFacts &f, std::string_view fromAddress);
// True when the From domain failed the server's check: such a message
// waits in Pre-Sort even from a known sender, whose address it may forge.
[[nodiscard]] bool FailedVerification(const SenderFacts &f);
// The lists' mark: a warning sign, a tick for a verified sender, or nothing.
[[nodiscard]] std::string TrustMark(const SenderFacts &f);
// Why a message waits in Pre-Sort.
[[nodiscard]] std::string PreSortReason(const SenderFacts &f);

}  // namespace wm::mail

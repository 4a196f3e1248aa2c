#pragma once
// The outgoing assembly: what the compose window holds becomes a kept copy
// in the mail store (EMemails, with its attachments' paths in EMfilesout) and
// a finished Internet message waiting in the Out Box (EMout).
//
// Everything that can fail is done before anything is stored: the input is
// checked, the body converted, the attachments read and the message built.
// Then the kept copy, its attachment rows, a new address-book entry when the
// recipient is new, and the Out Box row commit in one transaction, so a
// failed send leaves nothing behind and a stored copy always has its Out Box
// row.
#include "mime/MimeMess.h"
#include "store/Names.h"
#include "store/TDD.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

class RtfConverter;

// What the compose window holds when a send is chosen.
struct Outgoing {
    std::string from;  // the FROM box: the sender address
    int64_t accid = 0;
    std::string to;   // the TO line as typed or picked: addresses split by commas or semicolons
    std::string cc;   // the CC line, likewise; may be empty
    std::string bcc;  // the BCC line: envelope only, never written into the message
    // A reply's "<id>" of the message it answers (In-Reply-To, References).
    std::string inReplyTo;
    // When set, the message's Subject line (a reply's "Re: ..."); the kept
    // copy keeps subject, by which its conversation is filed.
    std::string headerSubject;
    // Lines below the text and signature: a reply's quote of what it answers.
    std::vector<std::string> quote;
    std::string subject;
    bool bodyEmpty = true;
    std::string rtf;   // the body as RTF
    std::string text;  // the body's plain text, one line per paragraph
    bool addSignature = false;
    std::vector<std::string> attachments;  // full paths, in list order
    int box = box::Pending;                // where the kept copy is filed
};

// The box a refusal puts the cursor in.
enum class Field { None, From, To, Subject, Body, Cc, Bcc };

// One recipient: the name as it was written (may be empty) and the address
// in lower case.
struct Recipient {
    std::string name, email;
    bool operator==(const Recipient &) const = default;
};
// A message's recipients, each list in the order written.
struct Recipients {
    std::vector<Recipient> to, cc, bcc;
    // Every address the message goes to: To, Cc, then Bcc.
    [[nodiscard]] std::vector<std::string> envelope() const;
};

// A recipient line split at commas and semicolons outside quotes and angle
// brackets; blanks around each piece trimmed, empty pieces left out.
[[nodiscard]] std::vector<std::string> SplitRecipientLine(std::string_view line);
// The recipient as a header names it: "Name <address>", or the bare address.
[[nodiscard]] std::string RecipientText(const Recipient &r);
// The lines RECIPS stores ("To: ...", "Cc: ...", "Bcc: ...", one recipient
// each), and back; a row without them goes to its ADDRESS alone.
[[nodiscard]] std::string RecipientsField(const Recipients &r);
[[nodiscard]] Recipients RecipientsFromField(std::string_view field, std::string_view address);
// The checked lines of m as recipients (after CheckOutgoing passed).
[[nodiscard]] Recipients RecipientsOf(const Outgoing &m);

struct SendResult {
    bool stored = false;
    std::string message;  // why nothing was stored
    Field field = Field::None;
    std::string to;  // the first recipient's address, in lower case
    int64_t emrec = 0;
};

// The sending account's signature as the message carries it.
struct Signature {
    bool use = false;  // asked for, and the account has a name
    std::string name, position;
    bool logo = false;  // in use, and the account has a logo
    std::string logoBytes;
};

inline constexpr char kNoAccount[] = "Error:  You must select an account to send from.";
inline constexpr char kNoAddress[] = "Error:  You need an address to send to.";
inline constexpr char kBadAddress[] = "Error:  The TO address is not a valid format.";
inline constexpr char kBadCc[] = "Error:  A CC address is not a valid format.";
inline constexpr char kBadBcc[] = "Error:  A BCC address is not a valid format.";
inline constexpr char kNoSubject[] = "Error:  You need to type a subject line.";
inline constexpr char kNoMessage[] = "Error:  There is no message.";
inline constexpr char kConverterFailed[] =
    "Error:  The message could not be turned into HTML - please re-install WendriskMail.";
inline constexpr char kGeneratorText[] = "Internet Assistant for Word Version 3.0";
inline constexpr char kGeneratorReplacement[] = "Korvel WendriskMail";
inline constexpr char kMailer[] = "WendriskMail by Korvel Ltd";

// The input checks, in order; the first that fails, or nothing.
[[nodiscard]] std::optional<SendResult> CheckOutgoing(const Outgoing &m);

// The account's signature details when addSignature asks for them. Reads the
// account through a cursor of its own; the default account stands in for
// one that is gone.
[[nodiscard]] Signature SignatureOf(TDD &dd, int64_t accid, bool addSignature);

// The converter's HTML with the signature block before every "</body>".
[[nodiscard]] std::string MakeHTML(std::string_view html, const Signature &sig);
// The HTML with the quote's first line as a paragraph and the quoted lines
// ("> " dropped) in a blockquote, before the last "</body>".
[[nodiscard]] std::string WithQuote(std::string_view html, const std::vector<std::string> &quote);
// The body's plain text as lines, the signature lines after them.
[[nodiscard]] std::vector<std::string> MakeTEXT(std::string_view text, const Signature &sig);
// Splits at CR LF, LF or CR; a final line end makes no empty last line.
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);

// A file that could not be read while the message was built.
struct AttachmentError : std::runtime_error {
    AttachmentError(std::string path, const std::string &why);
    std::string path;
};

// The sending account's name for the From line: the account accid, or the
// default account when that one is gone; empty when it has none.
[[nodiscard]] std::string SenderName(TDD &dd, int64_t accid);

// The Internet message, ready to compose (ComposeText, ComposeTo), its date
// fixed so that every composing gives the same bytes: From with fromName,
// To and CC from r (Bcc never). Throws AttachmentError when an attached file
// cannot be read.
[[nodiscard]] mime::TMimeMess BuildMessage(const Outgoing &m, const Recipients &r, const std::string &fromName,
                                           const std::vector<std::string> &html, const std::vector<std::string> &text,
                                           const Signature &sig);

// The address-book entry of address (lower-cased first), inserted as a new
// entry that is no favourite, named after the address, when none exists.
// EMbook's index is left as it was.
int64_t GetAddressNum(TDD &dd, std::string_view address);

// The whole send. A refusal (a check, the converter, an attachment) stores
// nothing; store errors are thrown, with nothing stored either.
[[nodiscard]] SendResult DoSend(TDD &dd, RtfConverter &converter, const Outgoing &m);

}  // namespace wm::mail

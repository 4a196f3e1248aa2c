// What the program tells a person about a sender: the server's verification
// from the one Authentication-Results field that counts, and senders who only
// look like someone in the address book.
#include "mail/AuthResults.h"
#include "mail/SenderTrust.h"

#include <gtest/gtest.h>

#include <sstream>

namespace wm::mail {
namespace {

// Splits text at each newline via getline, dropping the newline itself; a last line without one is
// still kept, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs the sender check as the program would: the header text is decoded, and both the decoded
// header and the same raw lines go to SenderCheck with the trusted server id. The address book
// defaults to empty, so look-alike and name findings appear only where a test passes one.
SenderFacts factsOf(const std::string &header, const std::string &trustedId, const std::vector<BookEntry> &book = {})
{
    mime::TMessHeader h;
    const auto l = lines(header);
    h.DecodeHeaders(l);
    return SenderCheck(book).check(h, l, trustedId);
}

// Each row is a header text and the facts expected when mx.isp.example is the trusted id. The rows
// show that only the topmost well-formed field of that id is read, that ids are compared without
// letter case, and that a field after the blank line is body.
TEST(AuthResults, TheTopmostFieldOfTheTrustedIdAloneCounts)
{
    // An empty string in spf, dkim, dkimDomain, dmarc or verdict expects that fact to be absent.
    // Where checked is false, no trusted field was found and every fact stays empty.
    struct Row {
        const char *what;
        const char *header;
        bool checked;
        const char *spf, *dkim, *dkimDomain, *dmarc, *verdict;
    } rows[] = {
        {"all pass",
         "Authentication-Results: mx.isp.example; spf=pass smtp.mailfrom=bank.example;\n"
         " dkim=pass header.d=bank.example header.s=s1; dmarc=pass header.from=bank.example\n"
         "From: Bank <info@bank.example>\n",
         true, "pass", "pass", "bank.example", "pass", verdict::Pass},
        {"dmarc fails",
         "Authentication-Results: mx.isp.example; spf=fail smtp.mailfrom=evil.example; dkim=none;\n"
         "  dmarc=fail (p=reject) header.from=bank.example\n"
         "From: <info@bank.example>\n",
         true, "fail", "none", "", "fail", verdict::Fail},
        {"a forged pass below the trusted field counts for nothing",
         "Authentication-Results: mx.isp.example; dkim=fail header.d=bank.example\n"
         "Received: from somewhere\n"
         "Authentication-Results: mx.isp.example; dkim=pass header.d=bank.example; dmarc=pass\n"
         "From: <info@bank.example>\n",
         true, "", "fail", "bank.example", "", verdict::Broken},
        {"a field of another id counts for nothing",
         "Authentication-Results: mx.evil.example; spf=pass; dkim=pass header.d=bank.example; dmarc=pass\n"
         "From: <info@bank.example>\n",
         false, "", "", "", "", ""},
        {"the id is compared without letter case",
         "Authentication-Results: MX.ISP.Example; dmarc=pass\nFrom: <a@bank.example>\n", true, "", "", "", "pass",
         verdict::Pass},
        {"another id above the trusted one is passed over",
         "Authentication-Results: relay.example; dmarc=fail\n"
         "Authentication-Results: mx.isp.example; dmarc=pass\nFrom: <a@bank.example>\n",
         true, "", "", "", "pass", verdict::Pass},
        {"several signatures: the From domain's valid one wins",
         "Authentication-Results: mx.isp.example; dkim=pass header.d=esp.example;\n"
         "\tdkim=fail header.d=bank.example; dkim=pass header.i=@bank.example\n"
         "From: <a@bank.example>\n",
         true, "", "pass", "bank.example", "", verdict::Pass},
        {"signed only by an unrelated domain",
         "Authentication-Results: mx.isp.example; spf=pass; dkim=pass header.d=mailer.example\n"
         "From: <a@bank.example>\n",
         true, "pass", "pass", "mailer.example", "", verdict::Other},
        {"a subdomain's signature is the same owner's",
         "Authentication-Results: mx.isp.example; dkim=pass header.d=news.bank.example\n"
         "From: <a@bank.example>\n",
         true, "", "pass", "news.bank.example", "", verdict::Pass},
        {"comments, quoted values, a version and method versions",
         "Authentication-Results: mx.isp.example (the server) 1; spf (checked) = pass (ok)\n"
         "  smtp.mailfrom=\"a@bank.example\"; dkim/1=pass reason=\"good; fine\" header.d=bank.example\n"
         "From: <a@bank.example>\n",
         true, "pass", "pass", "bank.example", "", verdict::Pass},
        {"none: checked, nothing found", "Authentication-Results: mx.isp.example; none\nFrom: <a@bank.example>\n", true,
         "", "", "", "", verdict::Open},
        {"a malformed trusted field counts for nothing, nor does the one below it",
         "Authentication-Results: mx.isp.example; dkim pass\n"
         "Authentication-Results: mx.isp.example; dmarc=pass\nFrom: <a@bank.example>\n",
         true, "", "", "", "pass", verdict::Pass},
        {"an unended comment is malformed",
         "Authentication-Results: mx.isp.example; dmarc=pass (oops\nFrom: <a@bank.example>\n", false, "", "", "", "",
         ""},
        {"an unknown version is ignored",
         "Authentication-Results: mx.isp.example 2; dmarc=pass\nFrom: <a@bank.example>\n", false, "", "", "", "", ""},
        {"no id at all", "Authentication-Results: ; dmarc=pass\nFrom: <a@bank.example>\n", false, "", "", "", "", ""},
        {"a field in the body is no header",
         "From: <a@bank.example>\n\nAuthentication-Results: mx.isp.example; dmarc=pass\n", false, "", "", "", "", ""},
    };
    // SCOPED_TRACE adds the row's description to any failure inside the loop, so a failed
    // expectation names its row.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row uses the same trusted id. A row whose only field has another id, such as
        // mx.evil.example, expects checked false, however many passes that field claims.
        const SenderFacts f = factsOf(r.header, "mx.isp.example");
        EXPECT_EQ(f.checked, r.checked);
        EXPECT_EQ(f.spf, r.spf);
        EXPECT_EQ(f.dkim, r.dkim);
        EXPECT_EQ(f.dkimDomain, r.dkimDomain);
        EXPECT_EQ(f.dmarc, r.dmarc);
        EXPECT_EQ(f.verdict, r.verdict);
    }
}

// Both ways of asking give no trust for an empty id. TrustedAuthResults finds nothing even in a
// field whose own id is also empty, and factsOf leaves checked false for a field whose id is x.
TEST(AuthResults, AnEmptyTrustedIdTrustsNothing)
{
    EXPECT_FALSE(TrustedAuthResults(lines("Authentication-Results: ; dmarc=pass\n"), ""));
    EXPECT_FALSE(factsOf("Authentication-Results: x; dmarc=pass\nFrom: <a@b.example>\n", "").checked);
}

TEST(AuthResults, ReadsPropertiesAndReasons)
{
    // The argument is the field's body after the colon, leading space included. Quotes are
    // stripped from the reason "bad sig" and from header.b, the letter case of AbC is kept, and
    // prop gives an empty string for header.s, which is absent.
    const auto f = ParseAuthResults(" example.org; dkim=fail reason=\"bad sig\" header.d=a.example header.b=\"AbC\"");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->authservId, "example.org");
    ASSERT_EQ(f->results.size(), 1u);
    EXPECT_EQ(f->results[0].reason, "bad sig");
    EXPECT_EQ(f->results[0].prop("header.d"), "a.example");
    EXPECT_EQ(f->results[0].prop("header.b"), "AbC");
    EXPECT_EQ(f->results[0].prop("header.s"), "");
}

// With dmarc=fail for the From domain, exactly one warning is expected, a sentence that names
// bank.example twice. The mark is a symbol string, and the Pre-Sort reason is "failed
// verification".
TEST(SenderTrust, WarnsInWordsAboutAFailureForTheFromDomain)
{
    SenderFacts f = factsOf("Authentication-Results: mx.isp.example; dmarc=fail header.from=bank.example\n"
                            "From: Bank <info@bank.example>\n",
                            "mx.isp.example");
    // The second argument is the From text as shown to the person, display name included.
    const auto w = TrustWarnings(f, "Bank <info@bank.example>");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "This message claims to come from bank.example but bank.example's mail servers did not send it.");
    EXPECT_EQ(TrustMark(f), "\u26A0");
    EXPECT_EQ(PreSortReason(f), "failed verification");

    // Everything passes here. There are no warnings, and the verification line names SPF, DKIM
    // with its signing domain, and DMARC in that order. The Pre-Sort reason is still "unknown
    // sender" because the address book is empty.
    f = factsOf("Authentication-Results: mx.isp.example; spf=pass; dkim=pass header.d=bank.example; dmarc=pass\n"
                "From: <info@bank.example>\n",
                "mx.isp.example");
    EXPECT_TRUE(TrustWarnings(f, "info@bank.example").empty());
    EXPECT_EQ(TrustMark(f), "\u2713");
    EXPECT_EQ(VerificationLine(f),
              "Verified by your mail server: the sending server may send for its domain (SPF pass); signed by "
              "bank.example (DKIM pass); the sender's domain is confirmed (DMARC pass).");
    EXPECT_EQ(PreSortReason(f), "unknown sender, verified");

    // Without the field nothing is said, not even "unverified".
    f = factsOf("From: <info@bank.example>\n", "mx.isp.example");
    EXPECT_EQ(VerificationLine(f), "");
    EXPECT_TRUE(TrustWarnings(f, "info@bank.example").empty());
    EXPECT_EQ(TrustMark(f), "");
    EXPECT_EQ(PreSortReason(f), "unknown sender");
}

// Every field of SenderFacts survives a round trip through EncodeTrust and DecodeTrust. Comparing
// the results needs SenderFacts to have an equality operator.
TEST(SenderTrust, TheCodeKeepsEveryFact)
{
    SenderFacts f;
    f.checked = true;
    f.spf = "softfail";
    f.dkim = "pass";
    f.dkimDomain = "mailer.example";
    f.dmarc = "none";
    f.verdict = verdict::Other;
    f.looksLike = "john@bank.example";
    f.nameOf = "support@bank.example";
    f.nameShows = "service@bank.example";
    f.replyTo = "evil.example";
    EXPECT_EQ(DecodeTrust(EncodeTrust(f)), f);
    // Default facts encode to an empty string, so an empty stored value stands for "nothing
    // known".
    EXPECT_EQ(EncodeTrust(SenderFacts{}), "");
    SenderFacts known;
    known.known = true;
    // A sender who is only known, with no other fact set, must still round-trip, so the known flag
    // gets encoded on its own.
    EXPECT_EQ(DecodeTrust(EncodeTrust(known)), known);
}

// Five contacts make up the book. Each row has a From and an optional Reply-To, and it names which
// of the four findings should be set and to what value.
TEST(SenderTrust, LookalikesAndDisguisesAreFoundAndHonestSendersStayQuiet)
{
    const std::vector<BookEntry> book{
        {"John Smith", "john@bank.example"}, {"Bank Example Support", "support@bank.example"},
        {"PayPal", "service@paypal.com"},    {"Alerts", "alerts@bank.example.com"},
        {"Mary", "mary@gmail.com"},
    };
    // The like, nameOf, nameShows and reply columns are matched against looksLike, nameOf,
    // nameShows and replyTo. An empty string expects no finding.
    struct Row {
        const char *what;
        const char *from;
        const char *replyTo;
        const char *like, *nameOf, *nameShows, *reply;
    } rows[] = {
        // Look-alike addresses.
        {"digit for letter", "service@paypa1.com", "", "service@paypal.com", "", "", ""},
        {"Cyrillic a in the domain", "service@p\xD0\xB0ypal.com", "", "service@paypal.com", "", "", ""},
        {"an extra letter", "service@paypall.com", "", "service@paypal.com", "", "", ""},
        {"a missing letter", "service@paypl.com", "", "service@paypal.com", "", "", ""},
        {"a hyphen for a dot", "alerts@bank-example.com", "", "alerts@bank.example.com", "", "", ""},
        {"zero for o in the local part at the same domain", "j0hn@bank.example", "", "john@bank.example", "", "", ""},
        // Names.
        {"a contact's name from an unrelated domain", "\"Bank Example Support\" <help@evil.example>", "", "",
         "support@bank.example", "", ""},
        {"the display name holds another address", "\"service@bank.example\" <x@evil.example>", "", "", "",
         "service@bank.example", ""},
        {"the display name holds another domain", "\"www.bank.example security\" <x@evil.example>", "", "", "",
         "www.bank.example", ""},
        // Reply-To.
        {"replies go elsewhere", "Shop <news@shop.example>", "orders@collector.example", "", "", "",
         "collector.example"},
        // Honest senders.
        {"a known contact", "John Smith <john@bank.example>", "", "", "", "", ""},
        {"a known contact's new address on the same domain", "John Smith <john.smith@bank.example>", "", "", "", "",
         ""},
        {"a newsletter from a subdomain", "\"news.bank.example\" <letters@news.bank.example>", "replies@bank.example",
         "", "", "", ""},
        {"the display name names the sender's own domain", "\"support@bank.example\" <support2@bank.example>", "", "",
         "", "", ""},
        {"a stranger with an ordinary name", "Jane Doe <jane@elsewhere.example>", "", "", "", "", ""},
        {"a short domain one letter away is not suspected", "bob@gmx.com", "", "", "", "", ""},
        {"another big provider one letter away with a short label", "x@mail.com", "", "", "", "", ""},
        {"a name with initials and dots", "\"J.R. Smith Jr.\" <jr@elsewhere.example>", "", "", "", "", ""},
        {"reply-to a known contact", "Shop <news@shop.example>", "mary@gmail.com", "", "", "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string header = std::string("From: ") + r.from + "\n";
        // The test reads the first character of replyTo, so Reply-To is added only when that
        // column is not empty.
        if (*r.replyTo) header += std::string("Reply-To: ") + r.replyTo + "\n";
        // These headers have no Authentication-Results field, so no verification fact can set a
        // warning or a mark. Only the book findings do.
        const SenderFacts f = factsOf(header, "mx.isp.example", book);
        EXPECT_EQ(f.looksLike, r.like);
        EXPECT_EQ(f.nameOf, r.nameOf);
        EXPECT_EQ(f.nameShows, r.nameShows);
        EXPECT_EQ(f.replyTo, r.reply);
        // A row is quiet when it expects none of the four findings.
        const bool quiet = !*r.like && !*r.nameOf && !*r.nameShows && !*r.reply;
        // Warnings and the mark are empty exactly when the row is quiet. So each finding must
        // produce at least one warning and a mark, and an honest sender must produce neither.
        EXPECT_EQ(TrustWarnings(f, r.from).empty(), quiet);
        EXPECT_EQ(TrustMark(f).empty(), quiet);
    }
}

// The trusted id is x, which matches the fields written as "Authentication-Results: x". The
// reasons follow the facts: a look-alike names its contact, a book entry gives "known sender", and
// a DKIM pass without DMARC names the signer. An SPF softfail gives "not confirmed", and an
// address in the display name is added after a semicolon.
TEST(SenderTrust, PreSortSaysWhyAMessageWaits)
{
    const std::vector<BookEntry> book{{"PayPal", "service@paypal.com"}};
    EXPECT_EQ(PreSortReason(factsOf("From: service@paypa1.com\n", "x", book)),
              "looks like your contact service@paypal.com");
    // The exact address from the book makes the sender known, with no verification field at all.
    EXPECT_EQ(PreSortReason(factsOf("From: service@paypal.com\n", "x", book)), "known sender");
    EXPECT_EQ(PreSortReason(factsOf("From: a@new.example\n", "x", book)), "unknown sender");
    EXPECT_EQ(PreSortReason(factsOf("Authentication-Results: x; spf=pass; dkim=pass header.d=esp.example\n"
                                    "From: a@new.example\n",
                                    "x", book)),
              "unknown sender, signed by esp.example");
    EXPECT_EQ(PreSortReason(factsOf("Authentication-Results: x; spf=softfail\nFrom: a@new.example\n", "x", book)),
              "unknown sender, not confirmed");
    EXPECT_EQ(PreSortReason(factsOf("From: \"ceo@corp.example\" <a@new.example>\n", "x", book)),
              "unknown sender; name shows ceo@corp.example");
}

}  // namespace
}  // namespace wm::mail

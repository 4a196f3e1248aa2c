// Replies and forwards of stored messages: their subjects, the quote, what a
// forward takes along, and the Message-ID a reply needs, from arrival in
// Pre-Sort through the move to the In Box.
#include "../store/StoreFixture.h"
#include "mail/Compose.h"
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "mail/Reply.h"
#include "mime/MimeMess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace wm;
using namespace wm::mail;

namespace {

// Adds to the store fixture a helper that lays down one received message; the tests use the
// fixture's dd and dir.
class ReplyTest : public test::StoreTest {
protected:
    // A received message as the In Box keeps it, with one file and two
    // pictures (one shown in the text, one attached).
    int64_t received()
    {
        // The row is posted before its EMREC is read, and each part below carries that EMREC to
        // tie it to this message.
        Cursor &em = *dd->EMemails;
        em.insert();
        em.setField(fld::DATE, "2026-12-10 08:00:00.000");
        em.setField(fld::WAY, way::In);
        em.setField(fld::ADDRESS, "Bob Brown <bob@example.net>");
        em.setField(fld::FROMTO, "me@example.org");
        em.setField(fld::SUBJECT, "Plans for Friday");
        em.setField(fld::MSGID, "<plans.42@mail.example.net>");
        em.writeBlob(fld::TEXT, "Hello,\r\n\r\nsee you at 8.\r\n");
        em.writeBlob(fld::HTML, "<html><body><p>Hello,</p><p>see you at 8.</p></body></html>");
        em.setField(fld::BOX, box::InBox);
        em.setField(fld::ATT, att::Attached);
        em.post();
        const int64_t emrec = em.asInt(fld::EMREC);
        // Adds one row to the given parts table. An empty cid leaves CID unset, so that picture
        // counts as attached rather than shown in the text.
        auto part = [&](Cursor &c, const std::string &name, const std::string &bytes, const std::string &cid) {
            c.insert();
            c.setField(fld::ENTITY, name);
            c.setField(fld::EMREC, double(emrec));
            c.writeBlob(fld::FILE, bytes);
            if (!cid.empty()) c.setField(fld::CID, cid);
            c.post();
        };
        part(*dd->EMfiles, "agenda.pdf", "%PDF-1.4 agenda", "");
        part(*dd->EMimages, "shown.png", "PNG shown", "shown@x");
        // The length 7 keeps the embedded NUL, so the saved file must hold all seven bytes, not
        // stop at the zero.
        part(*dd->EMimages, "map.png", std::string("PNG\0map", 7), "");
        return emrec;
    }
};

}  // namespace

// A reply strips leading Re forms in any case, with a numeric [n] or (n) counter, and puts one
// "Re: " in front. A forward keeps the subject but folds leading Fwd/FW prefixes into one "Fwd: ".
// "Recipe" and "Re[x]" are not prefixes, and an empty subject still gets the prefix.
TEST(ReplySubjects, PrefixedOnce)
{
    struct Row {
        const char *subject, *reply, *forward;
    } rows[] = {
        {"Plans", "Re: Plans", "Fwd: Plans"},
        {"Re: Plans", "Re: Plans", "Fwd: Re: Plans"},
        {"RE: re:Plans", "Re: Plans", "Fwd: RE: re:Plans"},
        {"Re[2]: Plans", "Re: Plans", "Fwd: Re[2]: Plans"},
        {"Re(3): Plans", "Re: Plans", "Fwd: Re(3): Plans"},
        {"Fwd: Plans", "Re: Fwd: Plans", "Fwd: Plans"},
        {"FW: fwd: Plans", "Re: FW: fwd: Plans", "Fwd: Plans"},
        {"Recipe: bread", "Re: Recipe: bread", "Fwd: Recipe: bread"},  // a word that merely starts like it
        {"Re[x]: odd", "Re: Re[x]: odd", "Fwd: Re[x]: odd"},
        {"", "Re: ", "Fwd: "},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(ReplySubject(r.subject), r.reply) << r.subject;
        EXPECT_EQ(ForwardSubject(r.subject), r.forward) << r.subject;
    }
}

// Only one bracketed id is kept, trimmed of surrounding space and a trailing comment. A bare id,
// an empty one, or one with a space, control byte or non-ASCII byte yields "".
TEST(ReplyMessageIds, OnlyWholeUsableIds)
{
    struct Row {
        const char *field, *stored;
    } rows[] = {
        {"<a.1@example.net>", "<a.1@example.net>"},
        {"  <a.1@example.net> (comment)", "<a.1@example.net>"},
        {"a.1@example.net", ""},
        {"<>", ""},
        {"<a b@example.net>", ""},
        {"<a\x01@example.net>", ""},
        {"<caf\xC3\xA9@example.net>", ""},
    };
    for (const Row &r : rows) EXPECT_EQ(MessageIdOf(r.field), r.stored) << r.field;
    // 248 letters plus two brackets make 250 characters, the longest kept. One more letter gives
    // "" rather than a shortened id.
    EXPECT_EQ(MessageIdOf("<" + std::string(248, 'a') + ">").size(), 250u);
    EXPECT_EQ(MessageIdOf("<" + std::string(249, 'a') + ">"), "") << "a cut id would name another message";
}

// The id must already be in the Pre-Sort row, committed there, before MoveToInBox carries it into
// the In Box row whose EMREC it returns.
TEST_F(ReplyTest, TheMessageIdComesWithTheMessageIntoTheInBox)
{
    TDD::Transaction tx(*dd);
    StoreInPreSort(*dd, {"From: Ann <ann@example.org>", "Subject: hi", "Message-ID: <m.7@example.org>"},
                   "From: Ann <ann@example.org>\r\nSubject: hi\r\nMessage-ID: <m.7@example.org>\r\n\r\nbody\r\n", "70",
                   "me@example.org", 1);
    tx.commit();
    dd->EMpresort->first();
    EXPECT_EQ(dd->EMpresort->asString(fld::MSGID), "<m.7@example.org>");
    const int64_t emrec = PreSort(*dd).MoveToInBox();
    StoredMessage m;
    ASSERT_TRUE(ReadStoredMessage(*dd, emrec, m));
    EXPECT_EQ(m.messageId, "<m.7@example.org>");
}

TEST_F(ReplyTest, QuoteAndInlineForwardOfAReceivedMessage)
{
    const int64_t emrec = received();
    StoredMessage m;
    ASSERT_TRUE(ReadStoredMessage(*dd, emrec, m));
    // For a received message, who is the display name of ADDRESS and the date is cut to minutes:
    // "08:00:00.000" becomes "08:00".
    EXPECT_TRUE(m.received);
    EXPECT_EQ(m.who, "Bob Brown");
    EXPECT_EQ(m.date, "2026-12-10 08:00");
    // Each CRLF line of the text becomes "> " plus the line. An empty line becomes a lone ">" with
    // no trailing space.
    EXPECT_EQ(QuoteLines(m),
              (std::vector<std::string>{"On 2026-12-10 08:00, Bob Brown wrote:", "> Hello,", ">", "> see you at 8."}));
    // The header block takes From from ADDRESS and To from FROMTO, and the body lines end in LF,
    // not CRLF.
    EXPECT_EQ(ForwardedText(m), "---------- Forwarded message ----------\nFrom: Bob Brown <bob@example.net>\n"
                                "Date: 2026-12-10 08:00\nSubject: Plans for Friday\nTo: me@example.org\n\n"
                                "Hello,\n\nsee you at 8.\n");

    // The leftover subfolder shows that SaveForwardedFiles empties the folder before writing.
    const std::string folder = dir / "forward";
    std::filesystem::create_directories(folder + "/old");
    // Only parts without a CID are saved, files first and then pictures, as paths inside the
    // folder.
    const std::vector<std::string> files = SaveForwardedFiles(*dd, emrec, folder);
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/agenda.pdf", folder + "/map.png"}))
        << "the picture the text shows stays behind";
    EXPECT_FALSE(std::filesystem::exists(folder + "/old")) << "the folder starts empty";
    std::ifstream in(folder + "/map.png", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), std::string("PNG\0map", 7));
}

// For a sent message, who comes from the account row found through ACCID, not from ADDRESS.
TEST_F(ReplyTest, ASentMessageNamesItsAccountAndRecipients)
{
    Cursor &acc = *dd->EMaccounts;
    acc.insert();
    acc.setField(fld::FROM, "me@example.org");
    acc.setField(fld::NAME, "Mia Meyer");
    acc.post();
    Cursor &em = *dd->EMemails;
    em.insert();
    em.setField(fld::DATE, "2026-12-11 17:45:10.000");
    em.setField(fld::WAY, way::Out);
    em.setField(fld::ADDRESS, "ann@example.org");
    em.setField(fld::FROMTO, "me@example.org");
    em.setField(fld::ACCID, acc.asInt(fld::ACCID));
    // RECIPS holds one header per line. To entries are joined with ", ", Cc is kept apart, and Bcc
    // appears in neither.
    em.writeBlob(fld::RECIPS, "To: Ann <ann@example.org>\r\nTo: b@example.org\r\nCc: c@example.org\r\nBcc: "
                              "h@example.org");
    em.post();
    StoredMessage m;
    ASSERT_TRUE(ReadStoredMessage(*dd, em.asInt(fld::EMREC), m));
    EXPECT_FALSE(m.received);
    EXPECT_EQ(m.who, "Mia Meyer");
    EXPECT_EQ(m.to, "Ann <ann@example.org>, b@example.org");
    EXPECT_EQ(m.cc, "c@example.org");
    EXPECT_EQ(ForwardedText(m).find("h@example.org"), std::string::npos) << "a forward never shows the Bcc";
}

// ForwardedMessage rebuilds the stored message as one MIME text. A parser must read back the
// quoted sender, the subject and the Message-ID, and only the parts without a CID are attached.
TEST_F(ReplyTest, TheWholeMessageRebuiltReadsBack)
{
    const int64_t emrec = received();
    const std::string eml = ForwardedMessage(*dd, emrec);
    for (unsigned char c : eml) ASSERT_LT(c, 128) << "a message attachment travels unencoded";
    mime::TMimeMess back;
    back.SetText(eml);
    back.DecodeMessage();
    EXPECT_EQ(back.Header.SenderText, "\"Bob Brown\" <bob@example.net>");
    EXPECT_EQ(back.Header.SubjectText, "Plans for Friday");
    EXPECT_EQ(back.Header.MessageID, "<plans.42@mail.example.net>");
    EXPECT_NE(eml.find("Content-Disposition: attachment; FileName=\"agenda.pdf\""), std::string::npos);
    EXPECT_NE(eml.find("Content-Disposition: attachment; FileName=\"map.png\""), std::string::npos) << eml;
    EXPECT_EQ(eml.find("shown.png"), std::string::npos);
    // An EMREC with no stored message yields an empty string.
    EXPECT_EQ(ForwardedMessage(*dd, emrec + 99), "");
}

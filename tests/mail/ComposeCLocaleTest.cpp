// Sending under the C locale, whose charset holds no letter beyond ASCII: the
// window hands over UTF-8 whatever the locale, and the built message must keep
// every character of the body and the subject, emoji included.
//
// The locale is set before anything reads it, so this runs in a program of
// its own.
#include "../store/StoreFixture.h"
#include "mail/Compose.h"
#include "mail/RtfConverter.h"
#include "mime/HeaderText.h"
#include "mime/IpMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace wm;
using namespace wm::mail;

namespace {

// Set while the program starts, before the first charset question.
const bool cLocale = setenv("LC_ALL", "C", 1) == 0 && setenv("LANG", "C", 1) == 0;

class ComposeCLocaleTest : public test::StoreTest {};

}  // namespace

TEST_F(ComposeCLocaleTest, GreekAndEmojiBodiesAndSubjectsKeepTheirText)
{
    ASSERT_TRUE(cLocale);
    ASSERT_NE(mime::LocalCharset(), mime::Utf8) << "the test must run where the locale's charset is not UTF-8";

    Cursor &a = *dd->EMaccounts;
    a.insert();
    a.setField(fld::TITLE, "me");
    a.setField(fld::FROM, "me@example.org");
    a.post();
    RtfConverter converter(WM_BINARY_DIR "/bin/librhconv.so");

    struct Row {
        const char *what;
        std::string subject, text;
        const char *charset;
    } rows[] = {
        {"Greek", "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xB1: \xCF\x83\xCE\xB1\xCF\x82",
         "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCF\x83\xCE\xB1\xCF\x82", "ISO-8859-7"},
        {"emoji, which no single-byte charset holds", "Party \xF0\x9F\x8E\x89?",
         "See you there \xF0\x9F\x98\x80\r\nBring cake \xF0\x9F\x8E\x82", "UTF-8"},
        {"ASCII first, Greek after the first 1024 characters", "Long",
         std::string(1100, 'a') + " \xCE\xB1\xCE\xB2\xCE\xB3", "UTF-8"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Outgoing m;
        m.accid = a.asInt(fld::ACCID);
        m.from = "me@example.org";
        m.to = "bob@example.net";
        m.subject = r.subject;
        m.bodyEmpty = false;
        m.rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 text}";
        m.text = r.text;
        SendResult res = DoSend(*dd, converter, m);
        ASSERT_TRUE(res.stored) << res.message;

        Cursor &o = *dd->EMout;
        o.setIndex(idx::emrec);
        ASSERT_TRUE(o.findKey({res.emrec}));
        const std::string eml = o.readBlob(fld::EML);
        o.setIndex(idx::date);

        mime::TIpMessage parsed;
        parsed.LoadRawMessage(eml);
        mime::TIpMimeEntity *plain = parsed.FindPlainPart();
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->CharsetParam, r.charset);
        std::string body = plain->DecodedBody();
        const mime::CharsetCode cs = mime::CharsetByName(plain->CharsetParam);
        if (cs == mime::Utf8 && body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
        EXPECT_EQ(mime::ConvertCharset(body, cs, mime::Utf8), r.text + "\r\n");

        mime::TMimeMess header;
        header.Header.DecodeCharset = mime::Utf8;
        header.SetText(eml);
        header.DecodeMessage();
        EXPECT_EQ(header.Header.SubjectText, r.subject);
    }
}

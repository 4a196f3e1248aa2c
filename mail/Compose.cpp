#include "mail/Compose.h"

#include "mail/RtfConverter.h"
#include "mime/MimeMess.h"
#include "store/DateTime.h"
#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <algorithm>
#include <memory>

namespace wm::mail {

namespace {

SendResult refusal(const char *message, Field field) { return SendResult{false, message, field, {}, 0}; }

// The address as SMTP and the To line will carry it: a control character or
// a blank would end the address early or start a command of its own.
bool addressUsable(std::string_view a)
{
    return EmailFormatOK(a) &&
           std::none_of(a.begin(), a.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 127; });
}

std::string htmlEscaped(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace

AttachmentError::AttachmentError(std::string file, const std::string &why)
    : std::runtime_error("Error:  An attached file cannot be read - " + why), path(std::move(file))
{
}

std::optional<SendResult> CheckOutgoing(const Outgoing &m)
{
    if (m.from.empty()) return refusal(kNoAccount, Field::From);
    if (m.to.empty()) return refusal(kNoAddress, Field::To);
    if (!addressUsable(SplitCompoundEmail(m.to).email)) return refusal(kBadAddress, Field::To);
    if (m.subject.empty()) return refusal(kNoSubject, Field::Subject);
    if (m.bodyEmpty) return refusal(kNoMessage, Field::Body);
    return std::nullopt;
}

Signature SignatureOf(TDD &dd, int64_t accid, bool addSignature)
{
    Signature sig;
    if (!addSignature) return sig;
    // A cursor of its own: the account picker may have left EMaccounts on
    // another row than the one the FROM box shows.
    Cursor acc(dd.EMaccounts->database(), dd.EMaccounts->table(), "EMaccounts", idx::accid);
    acc.open();
    // A message of an account that is gone goes out through the default
    // account, which then signs it too.
    if (!acc.findKey({accid})) {
        acc.setIndex(idx::default_);
        acc.first();
    }
    if (!acc.isEmpty()) {
        sig.name = acc.asString(fld::NAME);
        sig.use = !sig.name.empty();
        if (sig.use) {
            sig.position = acc.asString(fld::POSITION);
            sig.logo = acc.asBool(fld::GOTLOGO);
            if (sig.logo) sig.logoBytes = acc.readBlob(fld::LOGO);
        }
    }
    acc.close();
    return sig;
}

std::string MakeHTML(std::string_view html, const Signature &sig)
{
    if (!sig.use) return std::string(html);
    std::string block = "<p>&nbsp;</p><p>" + htmlEscaped(sig.name) + "<br>";
    if (!sig.position.empty()) block += htmlEscaped(sig.position) + "<br>";
    block += "</p>";
    if (sig.logo) block += "<img src=\"cid:logo.jpg\"><br>";
    block += "</body>";
    return ReplaceNoCase(html, "</body>", block);
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> MakeTEXT(std::string_view text, const Signature &sig)
{
    std::vector<std::string> lines = SplitLines(text);
    if (sig.use) {
        lines.insert(lines.end(), {"", "", sig.name});
        if (!sig.position.empty()) lines.push_back(sig.position);
        lines.emplace_back();
    }
    return lines;
}

mime::TMimeMess BuildMessage(const Outgoing &m, std::string_view to, const std::vector<std::string> &html,
                             const std::vector<std::string> &text, const Signature &sig)
{
    using mime::TMimePart;
    mime::TMimeMess msg;
    // The windows hand over UTF-8 whatever the locale says.
    msg.Header.DecodeCharset = mime::Utf8;
    msg.Header.Date = mime::NowLocal();
    msg.Header.SenderText = m.from;
    msg.Header.ToList = {std::string(to)};
    msg.Header.SubjectText = m.subject;
    msg.Header.XMailer = kMailer;

    const bool files = !m.attachments.empty();
    TMimePart *mixed = files ? msg.AddMultipart("mixed", nullptr) : nullptr;
    TMimePart *related = sig.logo ? msg.AddMultipart("related", mixed) : nullptr;
    TMimePart *alternative = msg.AddMultipart("alternative", related ? related : mixed);
    msg.AddTextBody(text, alternative);
    msg.AddHtmlBody(html, alternative);
    if (related) msg.AddInlineImage(sig.logoBytes, "logo.jpg", related, "logo.jpg");
    for (const std::string &path : m.attachments) {
        try {
            msg.AddFileAttachment(path, mixed);
        } catch (const std::runtime_error &e) {
            throw AttachmentError(path, e.what());
        }
    }
    return msg;
}

int64_t GetAddressNum(TDD &dd, std::string_view address)
{
    const std::string email = lowerAscii(address);
    Cursor &book = *dd.EMbook;
    IndexFor byEmail(book, idx::email);
    if (!book.findKey({email})) {
        book.insert();
        book.setField(fld::NAME, email);
        book.setField(fld::EMAIL, email);
        book.setField(fld::SHOW, false);
        book.post();
    }
    return book.asInt(fld::BOOKREC);
}

SendResult DoSend(TDD &dd, RtfConverter &converter, const Outgoing &m)
{
    if (auto refused = CheckOutgoing(m)) return *refused;
    SendResult result;
    result.to = SplitCompoundEmail(m.to).email;  // lower case; a quoted name and angle brackets gone
    const std::string &to = result.to;

    std::optional<std::string> html = converter.ToHtml(m.rtf);
    if (!html) {
        result.message = kConverterFailed;
        result.field = Field::Body;
        return result;
    }
    Signature sig = SignatureOf(dd, m.accid, m.addSignature);
    const std::vector<std::string> htmlLines =
        SplitLines(MakeHTML(ReplaceNoCase(*html, kGeneratorText, kGeneratorReplacement), sig));
    html.reset();
    const std::vector<std::string> textLines = MakeTEXT(m.text, sig);

    std::optional<mime::TMimeMess> msg;
    try {
        msg.emplace(BuildMessage(m, to, htmlLines, textLines, sig));
    } catch (const AttachmentError &e) {
        result.message = e.what();
        return result;
    }
    sig.logoBytes.clear();
    const size_t emlSize = msg->ComposedSize();
    const std::string size = std::to_string(emlSize);
    auto joined = [](const std::vector<std::string> &lines) {
        std::string s;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) s += "\r\n";
            s += lines[i];
        }
        return s;
    };

    const std::string now = nowDateTime();
    Cursor kept(dd.EMemails->database(), dd.EMemails->table(), "EMemails", idx::emrec);
    TDD::Transaction tx(dd);
    const int64_t bookrec = GetAddressNum(dd, to);
    kept.open();
    kept.insert();
    kept.setField(fld::DATE, now);
    kept.setField(fld::SENT, now);  // the Date: header it goes out with
    kept.setField(fld::WAY, way::Out);
    kept.setField(fld::ANS, ans::Answered);
    kept.setField(fld::ADDRESS, to);
    kept.setField(fld::SUBJECT, m.subject);
    kept.setField(fld::SIZE, size);
    if (!m.attachments.empty()) kept.setField(fld::ATT, att::Attached);
    kept.setField(fld::FROMTO, m.from);
    kept.writeBlob(fld::HTML, joined(htmlLines));
    kept.writeBlob(fld::TEXT, joined(textLines));
    kept.setField(fld::BOOKREC, bookrec);
    kept.setField(fld::BOX, m.box);
    kept.setField(fld::ACCID, m.accid);
    kept.post();
    const int64_t emrec = kept.asInt(fld::EMREC);
    kept.close();

    Cursor &files = *dd.EMfilesout;
    for (const std::string &path : m.attachments) {
        files.insert();
        files.setField(fld::FILEPATH, path);
        files.setField(fld::EMREC, double(emrec));
        files.post();
    }

    Cursor &out = *dd.EMout;
    out.insert();
    out.setField(fld::ADDRESS, to);
    out.setField(fld::SUBJECT, m.subject);
    out.setField(fld::DATE, now);
    out.setField(fld::FROMTO, m.from);
    out.setField(fld::ACCID, m.accid);
    out.setField(fld::EMREC, emrec);
    out.setField(fld::SIZE, size);
    out.reserveBlob(fld::EML, int64_t(emlSize));
    out.post();
    {
        // The message is composed straight into the row, a piece at a time:
        // with a large file attached, neither the whole text nor the store's
        // copy of it is ever held in memory.
        std::unique_ptr<BlobWriter> eml = out.openBlob(fld::EML);
        msg->ComposeTo([&eml](std::string_view piece) { eml->write(piece); });
        eml->finish();
    }
    msg.reset();
    tx.commit();

    // The copy came in through a cursor of its own: the lists read again.
    dd.EMemails->refresh();
    result.stored = true;
    result.emrec = emrec;
    return result;
}

}  // namespace wm::mail

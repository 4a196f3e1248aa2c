#include "mail/Compose.h"

#include "mail/Book.h"

#include "mail/RtfConverter.h"
#include "mail/Send.h"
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
    // Longer ones would be cut by the store's ADDRESS field.
    return a.size() <= 100 && EmailFormatOK(a) &&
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

std::vector<std::string> SplitRecipientLine(std::string_view line)
{
    std::vector<std::string> out;
    std::string piece;
    bool quoted = false, angled = false;
    auto flush = [&] {
        const std::string_view t = trimBlanks(piece);
        if (!t.empty()) out.emplace_back(t);
        piece.clear();
    };
    for (char c : line) {
        if (c == '"' && !angled) quoted = !quoted;
        else if (c == '<' && !quoted) angled = true;
        else if (c == '>' && !quoted) angled = false;
        if ((c == ',' || c == ';') && !quoted && !angled) flush();
        else piece += c;
    }
    flush();
    return out;
}

std::string RecipientText(const Recipient &r)
{
    // Quotes, brackets and control characters in a name would end it early.
    std::string name;
    for (char c : r.name)
        if (static_cast<unsigned char>(c) >= ' ' && c != 127 && c != '"' && c != '\\' && c != '<' && c != '>')
            name += c;
    const std::string_view shown = trimBlanks(name);
    if (shown.empty()) return r.email;
    return std::string(shown) + " <" + r.email + ">";
}

std::vector<std::string> Recipients::envelope() const
{
    std::vector<std::string> all;
    for (const auto *list : {&to, &cc, &bcc})
        for (const Recipient &r : *list) all.push_back(r.email);
    return all;
}

namespace {

constexpr std::string_view kRecipientKinds[] = {"To: ", "Cc: ", "Bcc: "};

Recipient recipientOf(std::string_view written)
{
    SplitAddress a = SplitCompoundEmail(written);
    if (equalsNoCase(a.name, a.email)) a.name.clear();
    return {std::string(trimBlanks(a.name)), a.email};
}

std::vector<Recipient> recipientsOf(std::string_view line)
{
    std::vector<Recipient> out;
    for (const std::string &piece : SplitRecipientLine(line)) out.push_back(recipientOf(piece));
    return out;
}

bool lineUsable(std::string_view line)
{
    for (const std::string &piece : SplitRecipientLine(line))
        if (!addressUsable(SplitCompoundEmail(piece).email)) return false;
    return true;
}

}  // namespace

std::string RecipientsField(const Recipients &r)
{
    std::string field;
    const std::vector<Recipient> *lists[] = {&r.to, &r.cc, &r.bcc};
    for (size_t k = 0; k < 3; ++k)
        for (const Recipient &one : *lists[k]) {
            if (!field.empty()) field += "\r\n";
            field += std::string(kRecipientKinds[k]) + RecipientText(one);
        }
    return field;
}

Recipients RecipientsFromField(std::string_view field, std::string_view address)
{
    Recipients r;
    std::vector<Recipient> *lists[] = {&r.to, &r.cc, &r.bcc};
    for (const std::string &line : SplitLines(field))
        for (size_t k = 0; k < 3; ++k)
            if (line.rfind(kRecipientKinds[k], 0) == 0) {
                lists[k]->push_back(recipientOf(std::string_view(line).substr(kRecipientKinds[k].size())));
                break;
            }
    if (r.to.empty() && r.cc.empty() && r.bcc.empty()) r.to.push_back({"", lowerAscii(address)});
    return r;
}

Recipients RecipientsOf(const Outgoing &m)
{
    return Recipients{recipientsOf(m.to), recipientsOf(m.cc), recipientsOf(m.bcc)};
}

std::optional<SendResult> CheckOutgoing(const Outgoing &m)
{
    if (m.from.empty()) return refusal(kNoAccount, Field::From);
    if (SplitRecipientLine(m.to).empty()) return refusal(kNoAddress, Field::To);
    if (!lineUsable(m.to)) return refusal(kBadAddress, Field::To);
    if (!lineUsable(m.cc)) return refusal(kBadCc, Field::Cc);
    if (!lineUsable(m.bcc)) return refusal(kBadBcc, Field::Bcc);
    if (m.subject.empty()) return refusal(kNoSubject, Field::Subject);
    if (m.bodyEmpty) return refusal(kNoMessage, Field::Body);
    return std::nullopt;
}

namespace {

// Runs read on the account accid, or on the default account when that one is
// gone (a message of a gone account goes out through the default one, which
// then signs it too); not at all when there is none. A cursor of its own:
// the account picker may have left EMaccounts on another row than the one
// the FROM box shows.
template <typename Read>
void readAccount(TDD &dd, int64_t accid, Read read)
{
    Cursor acc(dd.EMaccounts->database(), dd.EMaccounts->table(), "EMaccounts", idx::accid);
    acc.open();
    if (!acc.findKey({accid})) {
        acc.setIndex(idx::default_);
        acc.first();
    }
    if (!acc.isEmpty()) read(acc);
    acc.close();
}

}  // namespace

Signature SignatureOf(TDD &dd, int64_t accid, bool addSignature)
{
    Signature sig;
    if (!addSignature) return sig;
    readAccount(dd, accid, [&](Cursor &acc) {
        sig.name = acc.asString(fld::NAME);
        sig.use = !sig.name.empty();
        if (sig.use) {
            sig.position = acc.asString(fld::POSITION);
            sig.logo = acc.asBool(fld::GOTLOGO);
            if (sig.logo) sig.logoBytes = acc.readBlob(fld::LOGO);
        }
    });
    return sig;
}

std::string SenderName(TDD &dd, int64_t accid)
{
    std::string name;
    readAccount(dd, accid, [&](Cursor &acc) { name = acc.asString(fld::NAME); });
    return name;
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

std::string WithQuote(std::string_view html, const std::vector<std::string> &quote)
{
    if (quote.empty()) return std::string(html);
    std::string block = "<p>" + htmlEscaped(quote.front()) +
                        "</p>\n<blockquote style=\"margin:0 0 0 .8ex;"
                        "border-left:1px solid #ccc;padding-left:1ex\">\n";
    for (size_t i = 1; i < quote.size(); ++i) {
        std::string_view line = quote[i];
        line.remove_prefix(std::min<size_t>(line.size(), line.rfind("> ", 0) == 0 ? 2 : 1));
        block += htmlEscaped(line) + "<br>\n";
    }
    block += "</blockquote>\n";
    // Before the last "</body>", whatever its case; at the end without one.
    const std::string lower = lowerAscii(html);
    const size_t at = lower.rfind("</body>");
    std::string out(html);
    out.insert(at == std::string::npos ? out.size() : at, block);
    return out;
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

mime::TMimeMess BuildMessage(const Outgoing &m, const Recipients &r, const std::string &fromName,
                             const std::vector<std::string> &html, const std::vector<std::string> &text,
                             const Signature &sig)
{
    using mime::TMimePart;
    mime::TMimeMess msg;
    // The windows hand over UTF-8 whatever the locale says.
    msg.Header.DecodeCharset = mime::Utf8;
    msg.Header.Date = mime::NowLocal();
    msg.Header.SenderText = RecipientText({fromName, m.from});
    for (const Recipient &one : r.to) msg.Header.ToList.push_back(RecipientText(one));
    for (const Recipient &one : r.cc) msg.Header.CCList.push_back(RecipientText(one));
    // Bcc stays on the envelope. A reply names what it answers, when the id
    // is one a header line can carry.
    const bool idUsable = std::none_of(m.inReplyTo.begin(), m.inReplyTo.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < ' '; });
    if (!m.inReplyTo.empty() && idUsable)
        msg.Header.CustomHeaders = {"In-Reply-To: " + m.inReplyTo, "References: " + m.inReplyTo};
    msg.Header.SubjectText = m.headerSubject.empty() ? m.subject : m.headerSubject;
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
        MarkArrival(book, how::Sent);
        book.post();
    }
    return book.asInt(fld::BOOKREC);
}

SendResult DoSend(TDD &dd, RtfConverter &converter, const Outgoing &m)
{
    if (auto refused = CheckOutgoing(m)) return *refused;
    SendResult result;
    const Recipients recipients = RecipientsOf(m);
    // The conversation (ADDRESS, the book entry, the history) follows the first.
    result.to = recipients.to.front().email;
    const std::string &to = result.to;

    std::optional<std::string> html = converter.ToHtml(m.rtf);
    if (!html) {
        result.message = kConverterFailed;
        result.field = Field::Body;
        return result;
    }
    Signature sig = SignatureOf(dd, m.accid, m.addSignature);
    const std::vector<std::string> htmlLines =
        SplitLines(WithQuote(MakeHTML(ReplaceNoCase(*html, kGeneratorText, kGeneratorReplacement), sig), m.quote));
    html.reset();
    std::vector<std::string> textLines = MakeTEXT(m.text, sig);
    if (!m.quote.empty()) {
        textLines.emplace_back();
        textLines.insert(textLines.end(), m.quote.begin(), m.quote.end());
    }

    std::optional<mime::TMimeMess> msg;
    try {
        msg.emplace(BuildMessage(m, recipients, SenderName(dd, m.accid), htmlLines, textLines, sig));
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
    for (const std::string &other : recipients.envelope())
        if (other != to) GetAddressNum(dd, other);
    const std::string recips = RecipientsField(recipients);
    kept.open();
    kept.insert();
    kept.setField(fld::DATE, now);
    kept.setField(fld::SENT, now);  // the Date: header it goes out with
    kept.setField(fld::WAY, way::Out);
    // Marked sent only once the server accepts it.
    kept.setField(fld::ANS, kQueuedMark);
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
    kept.writeBlob(fld::RECIPS, recips);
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
    out.writeBlob(fld::RECIPS, recips);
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

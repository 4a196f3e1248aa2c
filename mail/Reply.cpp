/*
 * Builds what replies and forwards take from a stored message. ReplySubject and ForwardSubject
 * strip repeated prefixes before adding their own. ReadStoredMessage fills a StoredMessage from an
 * EMemails row, which QuoteLines and ForwardedText then format. forEachFile walks one message's
 * EMfiles rows and then its EMimages rows, giving each a name unique among them, and feeds both
 * SaveForwardedFiles (files on disk) and ForwardedMessage (a rebuilt MIME message with the files
 * as attachments).
 */
#include "mail/Reply.h"

#include "mail/Compose.h"
#include "mail/MessagePage.h"
#include "mime/MimeMess.h"
#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <ctime>
#include <filesystem>
#include <unordered_set>

namespace wm::mail {

namespace {

// The subject without one prefix word ending in ':' that `is` accepts; false
// when there is none.
template <typename Is>
bool dropPrefix(std::string &s, Is is)
{
    // The colon must sit at index 8 or earlier, which caps a reply count: "Re[1234]:" has its
    // colon at 8 and is dropped, while "Re[12345]:" (colon at 9) is kept as subject text.
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon > 8 || !is(std::string_view(s).substr(0, colon))) return false;
    s = std::string(trimBlanks(std::string_view(s).substr(colon + 1)));
    return true;
}

// Accepts "RE" in any case, alone or followed by a count in matching brackets or parentheses;
// "Re[]" is too short and "Re[2)" has mismatched ends, so both are rejected.
bool isReply(std::string_view word)
{
    if (word.size() < 2 || !equalsNoCase(word.substr(0, 2), "RE")) return false;
    word.remove_prefix(2);
    if (word.empty()) return true;
    // "Re[2]" and "Re(3)": a count of earlier replies.
    if (word.size() < 3 || (word.front() != '[' && word.front() != '(') ||
        word.back() != (word.front() == '[' ? ']' : ')'))
        return false;
    // Only digits may stand between the brackets, so "Re[x]" is not a reply prefix.
    for (char c : word.substr(1, word.size() - 2))
        if (c < '0' || c > '9') return false;
    return true;
}

bool isForward(std::string_view word) { return equalsNoCase(word, "FWD") || equalsNoCase(word, "FW"); }

std::string joined(const std::vector<Recipient> &list)
{
    std::string s;
    for (const Recipient &r : list) {
        if (!s.empty()) s += ", ";
        // A name with a separator is quoted, so the list splits as it was made.
        const std::string one = RecipientText(r);
        const bool separator = r.name.find_first_of(",;") != std::string::npos && one != r.email;
        s += separator ? "\"" + one.substr(0, one.rfind(" <")) + "\"" + one.substr(one.rfind(" <")) : one;
    }
    return s;
}

// A date-time field's "yyyy-mm-dd hh:mm:ss" as a moment of local time.
mime::MailDate mailDateOf(const std::string &stored)
{
    std::tm tm{};
    // Fewer than five parsed fields falls back to the current time; a stamp without seconds still
    // parses, with tm_sec left at 0.
    if (std::sscanf(stored.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) < 5)
        return mime::NowLocal();
    // struct tm counts years from 1900 and months from 0; tm_isdst of -1 lets mktime decide
    // whether daylight saving applies.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    mime::MailDate d;
    // mktime normalises tm and fills tm_gmtoff, so the offset is the local one in force at that
    // moment.
    d.utc = std::mktime(&tm);
    d.offsetSeconds = int(tm.tm_gmtoff);
    return d;
}

// Each file and attached picture of message emrec, in the order stored,
// under a plain name no other of them has. Pictures the text shows stay
// with it.
template <typename Take>
void forEachFile(TDD &dd, int64_t emrec, Take take)
{
    // One set across both tables, so a file and an image never end up under the same name.
    std::unordered_set<std::string> taken;
    for (Cursor *table : {dd.EMfiles.get(), dd.EMimages.get()}) {
        Cursor rows(table->database(), table->table(), "forward", idx::emrec);
        rows.open();
        rows.setRange({emrec});
        const bool images = table == dd.EMimages.get();
        for (rows.first(); !rows.isEmpty() && !rows.eof(); rows.next()) {
            // Images with a Content-ID are shown by the HTML body and are left out of the files.
            if (images && !rows.asString(fld::CID).empty()) continue;
            const std::string name = UnusedName(PlainFileName(rows.asString(fld::ENTITY)), taken);
            taken.insert(name);
            take(name, rows.readBlob(fld::FILE));
        }
        rows.close();
    }
}

}  // namespace

std::string ReplySubject(std::string_view subject)
{
    // Prefixes are dropped repeatedly: "RE: Re[2]: Fwd: x" loses both reply words, stops at "Fwd",
    // and becomes "Re: Fwd: x".
    std::string s(trimBlanks(subject));
    while (dropPrefix(s, isReply)) {}
    return "Re: " + s;
}

std::string ForwardSubject(std::string_view subject)
{
    std::string s(trimBlanks(subject));
    while (dropPrefix(s, isForward)) {}
    return "Fwd: " + s;
}

bool ReadStoredMessage(TDD &dd, int64_t emrec, StoredMessage &out)
{
    Cursor row(dd.EMemails->database(), dd.EMemails->table(), "reply", idx::emrec);
    row.open();
    if (!row.findKey({emrec})) return false;
    // Cleared first so nothing from an earlier read survives in out.
    out = StoredMessage{};
    out.received = row.asString(fld::WAY) == way::In;
    out.subject = row.asString(fld::SUBJECT);
    out.text = row.readBlob(fld::TEXT);
    out.html = row.readBlob(fld::HTML);
    out.messageId = row.asString(fld::MSGID);
    // The SENT field is preferred, with DATE as the fallback; date keeps the first 16 characters,
    // down to the minute.
    out.stamp = row.asString(fld::SENT);
    if (out.stamp.empty()) out.stamp = row.asString(fld::DATE);
    out.date = out.stamp.substr(0, 16);
    // For a received message ADDRESS holds the sender and FROMTO the recipient; who takes the
    // display name unless it is empty or the whole field, then the bare address.
    if (out.received) {
        out.from = row.asString(fld::ADDRESS);
        out.to = row.asString(fld::FROMTO);
        const SplitAddress sender = SplitCompoundEmail(out.from);
        out.who = sender.name.empty() || sender.name == out.from ? sender.email : sender.name;
    } else {
        // For a sent message FROMTO holds the account's address and the recipients come from the
        // RECIPS blob; who is the account's sender name, falling back to that address.
        out.from = row.asString(fld::FROMTO);
        const Recipients r = RecipientsFromField(row.readBlob(fld::RECIPS), row.asString(fld::ADDRESS));
        out.to = joined(r.to);
        out.cc = joined(r.cc);
        out.who = SenderName(dd, row.asInt(fld::ACCID));
        if (out.who.empty()) out.who = out.from;
    }
    return true;
}

std::vector<std::string> QuoteLines(const StoredMessage &m)
{
    std::vector<std::string> lines{"On " + m.date + ", " + m.who + " wrote:"};
    for (const std::string &line : SplitLines(m.text)) lines.push_back(line.empty() ? ">" : "> " + line);
    return lines;
}

std::string ForwardedText(const StoredMessage &m)
{
    std::string s = "---------- Forwarded message ----------\nFrom: " + m.from + "\nDate: " + m.date +
                    "\nSubject: " + m.subject + "\nTo: " + m.to + "\n";
    if (!m.cc.empty()) s += "Cc: " + m.cc + "\n";
    s += "\n";
    for (const std::string &line : SplitLines(m.text)) s += line + "\n";
    return s;
}

std::vector<std::string> SaveForwardedFiles(TDD &dd, int64_t emrec, const std::string &folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // remove_all's error is overwritten by create_directories, which clears ec on success, so only
    // a folder that cannot be made throws.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) throw std::system_error(ec, "Cannot make the folder " + folder);
    std::vector<std::string> paths;
    forEachFile(dd, emrec, [&](const std::string &name, const std::string &bytes) {
        const std::string path = (fs::path(folder) / name).string();
        WriteNewFile(path, bytes);
        paths.push_back(path);
    });
    return paths;
}

std::string ForwardedMessage(TDD &dd, int64_t emrec)
{
    StoredMessage m;
    if (!ReadStoredMessage(dd, emrec, m)) return {};

    mime::TMimeMess msg;
    msg.Header.DecodeCharset = mime::Utf8;
    msg.Header.Date = mailDateOf(m.stamp);
    msg.Header.SenderText = m.from;
    msg.Header.ToList = SplitRecipientLine(m.to);
    msg.Header.CCList = SplitRecipientLine(m.cc);
    msg.Header.SubjectText = m.subject;
    // The stored id includes its angle brackets; only the inside is handed to the header.
    if (m.messageId.size() > 2) msg.Header.MessageID = m.messageId.substr(1, m.messageId.size() - 2);

    struct File {
        std::string name, bytes;
    };
    std::vector<File> files;
    forEachFile(dd, emrec, [&](const std::string &name, const std::string &bytes) { files.push_back({name, bytes}); });
    // With files, a mixed part wraps the alternative bodies and the files; without any, the
    // alternative part is the top level.
    mime::TMimePart *mixed = files.empty() ? nullptr : msg.AddMultipart("mixed", nullptr);
    mime::TMimePart *alternative = msg.AddMultipart("alternative", mixed);
    msg.AddTextBody(SplitLines(m.text), alternative);
    msg.AddHtmlBody(SplitLines(m.html), alternative);
    for (const File &f : files) {
        // Each file goes in through AddInlineImage with an empty CID, then its disposition is
        // changed to attachment and its header encoded again so that change is written.
        mime::TMimePart *p = msg.AddInlineImage(f.bytes, f.name, mixed, "");
        p->Disposition = "attachment";
        p->Description = "Attached file: " + f.name;
        p->EncodePartHeader();
    }
    return msg.ComposeText();
}

}  // namespace wm::mail

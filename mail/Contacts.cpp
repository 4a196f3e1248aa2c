#include "mail/Contacts.h"

#include "mail/Book.h"
#include "mail/Export.h"
#include "mail/Import.h"
#include "mime/Charset.h"
#include "mime/Codecs.h"
#include "store/Names.h"
#include "store/Schema.h"

#include <fstream>
#include <memory>

namespace wm::mail {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
std::string lowered(std::string_view s)
{
    std::string r(s);
    for (char &c : r) c = lower(c);
    return r;
}
std::string trimmed(std::string_view s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// The offset of the first byte that breaks UTF-8, or npos.
size_t badUtf8At(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return i;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return i;
        i += n;
    }
    return std::string_view::npos;
}

int64_t lineAt(std::string_view s, size_t offset)
{
    return 1 + int64_t(std::count(s.begin(), s.begin() + int64_t(std::min(offset, s.size())), '\n'));
}

std::string place(const std::string &file, int64_t line) { return file + ", line " + std::to_string(line) + ": "; }

// Text read as UTF-8; text that is not is taken for Windows-1252, as
// programs writing "ANSI" files do, and problems says so once.
std::string asUtf8(std::string_view s, const std::string &file, int64_t line, std::vector<std::string> &problems,
                   bool &told)
{
    const size_t bad = badUtf8At(s);
    if (bad == std::string_view::npos) return std::string(s);
    if (!told) problems.push_back(place(file, line + lineAt(s, bad) - 1) + "not UTF-8; read as Latin-1 (Windows-1252)");
    told = true;
    return mime::ConvertCharset(s, mime::Windows1252, mime::Utf8);
}

// ----- vCard -----

struct VLine {
    int64_t number;
    std::string text;
};

bool isQuotedPrintable(std::string_view line)
{
    size_t colon = line.find(':');
    return lowered(line.substr(0, colon)).find("quoted-printable") != std::string::npos;
}

// Physical lines joined into logical ones: a line starting with a blank
// continues the one before, and so does one after a quoted-printable line
// ending in "=" (the older form's soft break).
std::vector<VLine> unfold(std::string_view text)
{
    std::vector<VLine> v;
    int64_t n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view l = text.substr(start, nl - start);
        start = nl + 1;
        ++n;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!v.empty() && !l.empty() && (l[0] == ' ' || l[0] == '\t')) {
            v.back().text.append(l.substr(1));
        } else if (!v.empty() && isQuotedPrintable(v.back().text) && !v.back().text.empty() &&
                   v.back().text.back() == '=') {
            v.back().text.pop_back();
            v.back().text.append(l);
        } else if (!l.empty()) {
            v.push_back({n, std::string(l)});
        }
    }
    return v;
}

std::string unescape(std::string_view v)
{
    std::string r;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char c = v[++i];
            r += c == 'n' || c == 'N' ? '\n' : c;
        } else {
            r += v[i];
        }
    }
    return r;
}

// Components split at unescaped ";", each unescaped.
std::vector<std::string> components(std::string_view v)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i < v.size() && v[i] == '\\') {
            ++i;
            continue;
        }
        if (i == v.size() || v[i] == ';') {
            parts.push_back(unescape(v.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

struct Property {
    std::string name, charset, encoding, value;
};

// "group.NAME;PARAM=x;PARAM:value"; false without a ":" outside quotes.
bool parseProperty(std::string_view line, Property &p)
{
    bool quoted = false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return false;
    std::string_view head = line.substr(0, colon);
    p.value = std::string(line.substr(colon + 1));
    size_t semi = head.find(';');
    std::string_view name = head.substr(0, semi);
    if (size_t dot = name.find('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    p.name = lowered(name);
    while (semi != std::string_view::npos) {
        head.remove_prefix(semi + 1);
        semi = head.find(';');
        std::string param = lowered(head.substr(0, semi));
        size_t eq = param.find('=');
        std::string key = eq == std::string::npos ? "" : param.substr(0, eq);
        std::string val = eq == std::string::npos ? param : param.substr(eq + 1);
        if (!val.empty() && val.front() == '"' && val.back() == '"' && val.size() >= 2)
            val = val.substr(1, val.size() - 2);
        if (key == "charset") p.charset = val;
        else if (key == "encoding" || (key.empty() && (val == "quoted-printable" || val == "base64"))) p.encoding = val;
    }
    return true;
}

}  // namespace

std::vector<Contact> ReadVCards(std::string_view text, const std::string &file, std::vector<std::string> &problems)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<Contact> cards;
    Contact card;
    std::vector<std::string> n;
    bool inCard = false, told = false;
    int64_t begun = 0;
    auto finish = [&] {
        if (card.name.empty() && n.size() >= 2) card.name = trimmed(n[1] + " " + n[0]);
        if (card.emails.empty())
            problems.push_back(place(file, begun) + "a card without an e-mail address" +
                               (card.name.empty() ? "" : " (\"" + card.name + "\")") + ", skipped");
        else cards.push_back(card);
        card = {};
        n.clear();
        inCard = false;
    };
    for (const VLine &l : unfold(text)) {
        Property p;
        if (!parseProperty(l.text, p)) {
            problems.push_back(place(file, l.number) + "a broken line (no \":\"), skipped");
            continue;
        }
        if (p.name == "begin" && lowered(trimmed(p.value)) == "vcard") {
            if (inCard) {
                problems.push_back(place(file, begun) + "the card begun here has no END:VCARD");
                finish();
            }
            inCard = true;
            begun = l.number;
            continue;
        }
        if (!inCard) {
            problems.push_back(place(file, l.number) + "a line outside BEGIN:VCARD ... END:VCARD, skipped");
            continue;
        }
        if (p.name == "end") {
            finish();
            continue;
        }
        std::string v;
        if (p.encoding == "quoted-printable") mime::QuotedPrintableDecodeWord(p.value, v);
        else if (p.encoding == "b" || p.encoding == "base64") mime::Base64Decode(p.value, v);
        else v = p.value;
        if (!p.charset.empty()) v = mime::ConvertCharset(v, mime::CharsetByName(p.charset), mime::Utf8);
        else v = asUtf8(v, file, l.number, problems, told);
        if (p.name == "fn") card.name = trimmed(unescape(v));
        else if (p.name == "n") n = components(v);
        else if (p.name == "email") {
            std::string e = trimmed(unescape(v));
            if (lowered(e.substr(0, 7)) == "mailto:") e = e.substr(7);
            if (!e.empty()) card.emails.push_back(e);
        } else if (p.name == "org") {
            auto parts = components(v);
            card.org = parts.empty() ? "" : trimmed(parts[0]);
        } else if (p.name == "title") card.title = trimmed(unescape(v));
        else if (p.name == "note") card.note = unescape(v);
    }
    if (inCard) {
        problems.push_back(place(file, begun) + "the card begun here has no END:VCARD");
        finish();
    }
    return cards;
}

namespace {

std::string escaped(std::string_view s)
{
    std::string r;
    for (char c : s) {
        if (c == '\\' || c == ',' || c == ';') r += '\\';
        if (c == '\n') r += "\\n";
        else if (c != '\r') r += c;
    }
    return r;
}

// Lines of at most 75 octets, never cut inside a UTF-8 character.
void folded(std::string &out, const std::string &line)
{
    size_t start = 0, room = 75;
    while (line.size() - start > room) {
        size_t cut = start + room;
        while (cut > start && (static_cast<unsigned char>(line[cut]) >> 6) == 2) --cut;
        out.append(line, start, cut - start);
        out += "\r\n ";
        start = cut;
        room = 74;
    }
    out.append(line, start);
    out += "\r\n";
}

}  // namespace

std::string WriteVCards(const std::vector<Contact> &contacts)
{
    std::string out;
    for (const Contact &c : contacts) {
        out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
        folded(out, "FN:" + escaped(c.name));
        for (const auto &e : c.emails) folded(out, "EMAIL:" + escaped(e));
        if (!c.org.empty()) folded(out, "ORG:" + escaped(c.org));
        if (!c.title.empty()) folded(out, "TITLE:" + escaped(c.title));
        if (!c.note.empty()) folded(out, "NOTE:" + escaped(c.note));
        out += "END:VCARD\r\n";
    }
    return out;
}

// ----- CSV -----

namespace {

struct CsvRow {
    int64_t line;
    std::vector<std::string> fields;
};

std::vector<CsvRow> csvRows(std::string_view t, char sep)
{
    std::vector<CsvRow> rows;
    int64_t line = 1;
    size_t i = 0;
    while (i < t.size()) {
        CsvRow row{line, {}};
        std::string field;
        bool quoted = false, any = false;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if (quoted) {
                if (c == '"' && i + 1 < t.size() && t[i + 1] == '"') field += '"', ++i;
                else if (c == '"') quoted = false;
                else {
                    if (c == '\n') ++line;
                    field += c;
                }
            } else if (c == '"') {
                quoted = any = true;
            } else if (c == sep) {
                row.fields.push_back(std::move(field));
                field.clear();
                any = true;
            } else if (c == '\n') {
                ++i;
                ++line;
                break;
            } else if (c != '\r') {
                field += c;
                any = true;
            }
        }
        row.fields.push_back(std::move(field));
        if (any) rows.push_back(std::move(row));
    }
    return rows;
}

std::string headerKey(std::string_view h)
{
    std::string k;
    for (char c : h)
        if (c != ' ' && c != '-' && c != '_' && c != '"') k += lower(c);
    return k;
}

}  // namespace

std::vector<Contact> ReadCsv(std::string_view raw, const std::string &file, std::vector<std::string> &problems)
{
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    bool told = false;
    const std::string text = asUtf8(raw, file, 1, problems, told);
    std::string_view first = std::string_view(text).substr(0, text.find('\n'));
    char sep = ',';
    size_t most = 0;
    for (char c : {',', ';', '\t'})
        if (size_t k = size_t(std::count(first.begin(), first.end(), c)); k > most) most = k, sep = c;
    const auto rows = csvRows(text, sep);
    std::vector<Contact> contacts;
    if (rows.empty()) return contacts;
    int name = -1, firstName = -1, lastName = -1, org = -1, title = -1, note = -1;
    std::vector<int> emails;
    for (int i = 0; i < int(rows[0].fields.size()); ++i) {
        const std::string k = headerKey(rows[0].fields[size_t(i)]);
        if (k == "name" || k == "displayname" || k == "fullname" || k == "contactname") name = i;
        else if (k == "firstname" || k == "givenname") firstName = i;
        else if (k == "lastname" || k == "familyname" || k == "surname") lastName = i;
        else if (k == "organization" || k == "organisation" || k == "company") org = i;
        else if (k == "title" || k == "jobtitle") title = i;
        else if (k == "notes" || k == "note") note = i;
        else if (k.find("email") != std::string::npos && k.find("type") == std::string::npos &&
                 k.find("display") == std::string::npos)
            emails.push_back(i);
    }
    if (emails.empty()) {
        problems.push_back(place(file, 1) + "the header row names no e-mail column");
        return contacts;
    }
    auto at = [](const CsvRow &r, int i) {
        return i >= 0 && size_t(i) < r.fields.size() ? trimmed(r.fields[size_t(i)]) : "";
    };
    for (size_t r = 1; r < rows.size(); ++r) {
        const CsvRow &row = rows[r];
        Contact c;
        c.name = at(row, name);
        if (c.name.empty()) c.name = trimmed(at(row, firstName) + " " + at(row, lastName));
        for (int e : emails)
            if (std::string v = at(row, e); !v.empty()) c.emails.push_back(v);
        c.org = at(row, org);
        c.title = at(row, title);
        c.note = note >= 0 && size_t(note) < row.fields.size() ? row.fields[size_t(note)] : "";
        const bool blank =
            std::all_of(row.fields.begin(), row.fields.end(), [](const std::string &f) { return trimmed(f).empty(); });
        if (c.emails.empty()) {
            if (!blank) problems.push_back(place(file, row.line) + "a row without an e-mail address, skipped");
            continue;
        }
        contacts.push_back(std::move(c));
    }
    return contacts;
}

std::string WriteCsv(const std::vector<Contact> &contacts)
{
    auto field = [](const std::string &s) {
        if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
        std::string r = "\"";
        for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
        return r + "\"";
    };
    size_t most = 1;
    for (const auto &c : contacts) most = std::max(most, c.emails.size());
    std::string out = "Name";
    for (size_t i = 0; i < most; ++i)
        out += i == 0 ? ",E-mail Address" : ",E-mail " + std::to_string(i + 1) + " Address";
    out += ",Organization,Title,Notes\r\n";
    for (const auto &c : contacts) {
        out += field(c.name);
        for (size_t i = 0; i < most; ++i) out += "," + (i < c.emails.size() ? field(c.emails[i]) : "");
        out += "," + field(c.org) + "," + field(c.title) + "," + field(c.note) + "\r\n";
    }
    return out;
}

ContactsResult ImportContacts(TDD &dd, const std::string &path)
{
    const SourceKind kind = sniffSource(path);
    if (kind != SourceKind::VCard && kind != SourceKind::Csv) throw ImportError(path + ": not an address book");
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof()) throw ImportError(path + ": cannot be read");
    ContactsResult r;
    const auto contacts =
        kind == SourceKind::VCard ? ReadVCards(text, path, r.problems) : ReadCsv(text, path, r.problems);
    r.read = int64_t(contacts.size());
    Cursor &book = *dd.EMbook;
    TDD::Transaction tx(dd);
    IndexFor byEmail(book, idx::email);
    for (const Contact &c : contacts)
        for (const std::string &e : c.emails) {
            if (book.findKey({e})) {
                ++r.merged;
                if (book.asString(fld::NAME).empty() && !c.name.empty()) {
                    book.edit();
                    book.setField(fld::NAME, c.name);
                    book.post();
                }
                continue;
            }
            book.insert();
            book.setField(fld::NAME, c.name);
            book.setField(fld::EMAIL, e);
            book.setField(fld::SHOW, false);
            MarkArrival(book, how::Imported);
            book.post();
            ++r.added;
        }
    tx.commit();
    return r;
}

int64_t ExportContacts(TDD &dd, const std::string &path)
{
    Cursor book(dd.mailDb(), *findTable(tbl::EMbook));
    book.open();
    book.setIndex(idx::name);
    std::vector<Contact> contacts;
    for (book.first(); !book.isEmpty();) {
        contacts.push_back({book.asString(fld::NAME), {book.asString(fld::EMAIL)}, "", "", ""});
        book.next();
        if (book.eof()) break;
    }
    const bool csv = path.size() >= 4 && lowered(path.substr(path.size() - 4)) == ".csv";
    AtomicFile file(path);
    file.write(csv ? WriteCsv(contacts) : WriteVCards(contacts));
    file.commit();
    return int64_t(contacts.size());
}

}  // namespace wm::mail

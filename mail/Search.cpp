#include "mail/Search.h"

#include "store/Names.h"
#include "store/SearchIndex.h"
#include "store/Schema.h"
#include "text/Ascii.h"

#include <set>

namespace wm::mail {

namespace {

// Characters of a UTF-8 piece; -1 when it is not valid UTF-8 or holds a NUL
// (the index then cannot stand in for the LIKE).
int utf8Chars(std::string_view s)
{
    int n = 0;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = c == 0 ? 0 : c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return -1;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
        i += len;
        ++n;
    }
    return n;
}

// Up to this many candidates are looked up one by one and sorted; more are
// found by walking the date index.
constexpr int64_t kFewCandidates = 200;

// The index's candidates are counted up to this many; past it, the share of
// the messages they make is told by the row ids they span. Kept small: for a
// word in every message this count is all the index adds to the plain select.
constexpr int64_t kProbeCandidates = 2 * kFewCandidates;
// Once this many are seen, a piece whose candidates would plainly pass
// kProbeCandidates (told by the row ids they span so far) is not counted on:
// the share they show decides.
constexpr int64_t kShareSample = 32;

// What testing one message's row against the plain conditions costs (its text
// read and matched), in units of one candidate the index names (its
// trigrams' lists merged and the row id kept): about a hundred of them, for
// a text of a few kilobytes.
constexpr double kRowCost = 100;

// The byte after the UTF-8 character at i (of a valid text).
size_t nextChar(std::string_view s, size_t i)
{
    if (i >= s.size()) return s.size() + 1;
    auto c = static_cast<unsigned char>(s[i]);
    return i + (c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4);
}

// The pieces of a typed text between its wildcards, lower-cased, that the
// trigram index can find: three characters or more.
std::vector<std::string> indexPieces(std::string_view typed)
{
    std::vector<std::string> pieces;
    const std::string lowered = lowerAscii(typed);
    size_t start = 0;
    for (size_t i = 0; i <= lowered.size(); ++i) {
        if (i < lowered.size() && lowered[i] != '%' && lowered[i] != '_') continue;
        std::string piece = lowered.substr(start, i - start);
        start = i + 1;
        if (utf8Chars(piece) >= 3) pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Each trigram of each piece, quoted (the index keeps no positions, so a
// piece cannot be asked for as a phrase), all of them required.
void addTrigrams(std::string &match, std::set<std::string> &seen, std::string_view typed)
{
    for (const std::string &piece : indexPieces(typed)) {
        for (size_t at = 0; at < piece.size(); at = nextChar(piece, at)) {
            const size_t end = nextChar(piece, nextChar(piece, nextChar(piece, at)));
            if (end > piece.size()) break;
            const std::string trigram = piece.substr(at, end - at);
            if (!seen.insert(trigram).second) continue;
            std::string term = "\"";
            for (char c : trigram) term += c == '"' ? std::string("\"\"") : std::string(1, c);
            term += "\"";
            if (!match.empty()) match += " AND ";
            match += term;
        }
    }
}

}  // namespace

bool FilterInput::anyCondition() const
{
    return !address.empty() || !text.empty() || !subject.empty() || !way.empty() || !att.empty();
}

std::string FilterQuery::sql() const
{
    std::string s;
    for (const auto &l : lines) s += (s.empty() ? "" : "\n") + l;
    return s;
}

std::string FilterQuery::keySql() const
{
    std::string s = keyHead;
    for (size_t i = 1; i < lines.size(); ++i) s += "\n" + lines[i];
    return s;
}

FilterQuery plainFilterQuery(const FilterInput &in)
{
    FilterQuery q;
    q.lines = {"select * from EMemails where", "("};
    bool any = false;
    auto condition = [&](const std::string &line, std::string value) {
        if (any) q.lines.push_back("and");
        any = true;
        q.lines.push_back(line);
        q.params.push_back(std::move(value));
    };
    auto contains = [](const std::string &typed) { return "%" + lowerAscii(typed) + "%"; };
    if (!in.text.empty()) condition("(lower(TEXT) like ?)", contains(in.text));
    if (!in.address.empty()) condition("(lower(ADDRESS) like ?)", contains(in.address));
    if (!in.subject.empty()) condition("(lower(SUBJECT) like ?)", contains(in.subject));
    if (!in.way.empty()) condition("(WAY = ?)", in.way);
    if (!in.att.empty()) condition("(ATT = ?)", in.att);
    q.lines.push_back(")");
    // Only the list's sortable fields can order it.
    const std::string order =
        in.order == fld::ADDRESS || in.order == fld::SUBJECT || in.order == fld::SENT || in.order == fld::SIZE
            ? in.order
            : fld::DATE;
    const bool isDate = order == fld::DATE || order == fld::SENT;
    const bool desc = in.descending.value_or(isDate);
    // Ties go by EMREC the way the column's index holds them (the date index
    // is newest first, the others ascending), so the select walks that index
    // one way or the other and never sorts.
    const bool recDesc = desc != (order == fld::DATE);
    const std::string key =
        order == fld::SIZE ? std::string("length(SIZE)") + (desc ? " desc" : "") + ", SIZE" : quoteIdent(order);
    q.lines.push_back("order by " + key + (desc ? " desc" : "") + ", " + quoteIdent(fld::EMREC) +
                      (recDesc ? " desc" : ""));
    q.keyHead = "select " + quoteIdent(fld::EMREC) + " from " + quoteIdent(tbl::EMemails) +
                (order == fld::DATE ? " indexed by " + quoteIdent(idx::date) : std::string()) + " where";
    return q;
}

IndexMatch indexMatch(const FilterInput &in)
{
    IndexMatch match;
    std::set<std::string> seen;
    addTrigrams(match.text, seen, in.text);
    seen.clear();
    addTrigrams(match.head, seen, in.address);
    addTrigrams(match.head, seen, in.subject);
    return match;
}

namespace {

// Each index with its MATCH expression, where there is one.
std::vector<std::pair<std::string, std::string>> narrowings(const FilterInput &in)
{
    const IndexMatch match = indexMatch(in);
    std::vector<std::pair<std::string, std::string>> out;
    if (!match.text.empty()) out.emplace_back(kSearchIndex, match.text);
    if (!match.head.empty()) out.emplace_back(kSearchHeadIndex, match.head);
    return out;
}

}  // namespace

FilterQuery filterQuery(const FilterInput &in)
{
    FilterQuery q = plainFilterQuery(in);
    const auto narrow = narrowings(in);
    if (narrow.empty()) return q;
    // The narrowing goes first, so the plain conditions test the candidates only.
    std::vector<std::string> lines{q.lines[0], q.lines[1]}, params;
    for (const auto &[name, match] : narrow) {
        const std::string ix = quoteIdent(name);
        if (lines.size() > 2) lines.push_back("and");
        lines.push_back("(EMREC in (select rowid from " + ix + " where " + ix + " match ?))");
        params.push_back(match);
    }
    if (q.lines[2] != ")") lines.push_back("and");
    lines.insert(lines.end(), q.lines.begin() + 2, q.lines.end());
    q.lines = std::move(lines);
    q.params.insert(q.params.begin(), params.begin(), params.end());
    return q;
}

FilterQuery bestFilterQuery(Database &db, const FilterInput &in)
{
    const auto narrow = narrowings(in);
    if (narrow.empty()) return plainFilterQuery(in);
    const std::string em = quoteIdent(tbl::EMemails), rec = quoteIdent(fld::EMREC);
    int64_t first = 0, messages = 0;
    {
        // Each bound on its own: SQLite reads one end of the key for a lone
        // min() or max(), but scans every row for both in one select.
        Statement span =
            db.prepare("SELECT (SELECT min(" + rec + ") FROM " + em + "), (SELECT max(" + rec + ") FROM " + em + ")");
        if (span.step()) first = span.columnInt(0), messages = span.columnInt(1) - first + 1;
    }
    // Each index's first candidates in row id order (all of them for a rare
    // piece); the narrowest bounds what the narrowing keeps. Row ids are
    // handed out in turn, so their span stands in for a count of messages.
    int64_t candidates = INT64_MAX;
    double share = 1;
    for (const auto &[name, match] : narrow) {
        const std::string ix = quoteIdent(name);
        Statement probe = db.prepare("SELECT rowid FROM " + ix + " WHERE " + ix + " MATCH ? ORDER BY rowid");
        probe.bindText(1, match);
        int64_t n = 0, last = 0;
        bool cut = false;
        while (!cut && probe.step()) {
            ++n, last = probe.columnInt(0);
            cut = n >= kProbeCandidates ||
                  (n >= kShareSample &&
                   double(n) * double(messages) >
                       double(2 * kProbeCandidates) * double(std::max<int64_t>(last - first + 1, 1)));
        }
        const int64_t spanned = cut ? last - first + 1 : messages;
        // Cut short, the piece is held by more than kProbeCandidates messages.
        candidates = std::min(candidates, cut ? std::max(n, kProbeCandidates) : n);
        share = std::min(share, double(n) / double(std::max<int64_t>(spanned, 1)));
    }
    FilterQuery q = filterQuery(in);
    if (candidates <= kFewCandidates) {
        // A few candidates are cheaper looked up by EMREC and sorted than
        // found by walking the whole date index.
        q.keyHead = "select " + rec + " from " + em + " where";
        return q;
    }
    // More: the plain select walks the date index until a screen of rows
    // passes; the narrowed one first gathers every candidate, then walks the
    // date index testing only them. Whichever reads less.
    const double screen = double(kFirstScreenRows);
    const double plainCost = std::min(screen / std::max(share, 1e-9), double(messages)) * kRowCost;
    const double narrowedCost = share * double(messages) + screen * kRowCost;
    return narrowedCost < plainCost ? q : plainFilterQuery(in);
}

void DoSQLfilter(TDD &dd, const FilterInput &in)
{
    Query &q = *dd.EMsql;
    q.close();
    q.setSql({});
    FilterQuery f = bestFilterQuery(dd.mailDb(), in);
    q.setSql(f.sql(), std::move(f.params), f.keySql());
    q.open(kFirstScreenRows);
}

void FilterRepull(TDD &dd)
{
    dd.EMsql->close();
    dd.EMsql->open(kFirstScreenRows);
}

bool SQLgetRealEmail(TDD &dd)
{
    Query &q = *dd.EMsql;
    if (!q.active() || q.recordCount() < 1) return false;
    Cursor &em = *dd.EMemails;
    em.setIndex(idx::emrec);
    bool found = false;
    try {
        found = em.findKey({q.field(fld::EMREC).toInt()});
    } catch (...) {
        em.setIndex(idx::date);
        throw;
    }
    em.setIndex(idx::date);
    return found;
}

}  // namespace wm::mail

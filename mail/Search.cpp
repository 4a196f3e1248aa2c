#include "mail/Search.h"

#include "store/Names.h"
#include "store/SearchIndex.h"
#include "store/Schema.h"
#include "text/Ascii.h"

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

// Up to this many candidates the index's rows are looked up one by one.
constexpr int64_t kFewCandidates = 2000;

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

void addPhrases(std::string &match, const char *field, std::string_view typed)
{
    for (const std::string &piece : indexPieces(typed)) {
        std::string phrase = "\"";
        for (char c : piece) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        if (!match.empty()) match += " AND ";
        match += std::string(field) + " : " + phrase + "\"";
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
    // Only the three fields of the list can order it.
    const std::string order = in.order == fld::ADDRESS || in.order == fld::SUBJECT ? in.order : fld::DATE;
    q.lines.push_back("order by " + quoteIdent(order) + (order == fld::DATE ? " desc" : "") + ", " +
                      quoteIdent(fld::EMREC));
    // The date index holds exactly this order (newest first, then EMREC), so
    // walking it yields the rows in order, the first at once, with no sort.
    q.keyHead = "select " + quoteIdent(fld::EMREC) + " from " + quoteIdent(tbl::EMemails) +
                (order == fld::DATE ? " indexed by " + quoteIdent(idx::date) : std::string()) + " where";
    return q;
}

std::string indexMatch(const FilterInput &in)
{
    std::string match;
    addPhrases(match, fld::TEXT, in.text);
    addPhrases(match, fld::ADDRESS, in.address);
    addPhrases(match, fld::SUBJECT, in.subject);
    return match;
}

FilterQuery filterQuery(const FilterInput &in)
{
    FilterQuery q = plainFilterQuery(in);
    const std::string match = indexMatch(in);
    if (match.empty()) return q;
    // The narrowing goes first, so the plain conditions test the candidates only.
    const std::string ix = quoteIdent(kSearchIndex);
    const bool hasConditions = q.lines[2] != ")";
    std::vector<std::string> lines{q.lines[0], q.lines[1],
                                   "(EMREC in (select rowid from " + ix + " where " + ix + " match ?))"};
    if (hasConditions) lines.push_back("and");
    lines.insert(lines.end(), q.lines.begin() + 2, q.lines.end());
    q.lines = std::move(lines);
    q.params.insert(q.params.begin(), match);
    return q;
}

FilterQuery bestFilterQuery(Database &db, const FilterInput &in)
{
    if (indexMatch(in).empty()) return plainFilterQuery(in);
    // Each trigram of a piece bounds the rows the narrowing can keep by the
    // number of messages holding it in that field.
    const std::string vocab = std::string(kSearchIndex) + "_vocab";
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp." + quoteIdent(vocab) + " USING fts5vocab(main, " +
            quoteIdent(kSearchIndex) + ", col)");
    const std::string docsSql = "SELECT doc FROM temp." + quoteIdent(vocab) + " WHERE term = ? AND col = ?";
    int64_t fewest = INT64_MAX;
    for (auto [field, typed] :
         {std::pair{fld::TEXT, &in.text}, {fld::ADDRESS, &in.address}, {fld::SUBJECT, &in.subject}}) {
        for (const std::string &piece : indexPieces(*typed)) {
            for (size_t at = 0; at < piece.size(); at = nextChar(piece, at)) {
                const size_t end = nextChar(piece, nextChar(piece, nextChar(piece, at)));
                if (end > piece.size()) break;
                Statement docs = db.prepare(docsSql);
                docs.bindText(1, piece.substr(at, end - at));
                docs.bindText(2, field);
                fewest = std::min(fewest, docs.step() ? docs.columnInt(0) : int64_t(0));
            }
        }
    }
    Statement all = db.prepare("SELECT count(*) FROM " + quoteIdent(tbl::EMemails));
    const int64_t messages = all.step() ? all.columnInt(0) : 0;
    if (fewest * 2 > messages) return plainFilterQuery(in);
    FilterQuery q = filterQuery(in);
    // A few candidates are cheaper looked up by EMREC and sorted than found
    // by walking the whole date index.
    if (fewest <= kFewCandidates)
        q.keyHead = "select " + quoteIdent(fld::EMREC) + " from " + quoteIdent(tbl::EMemails) + " where";
    return q;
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

#include "store/Schema.h"

#include "text/Ascii.h"

namespace wm {

namespace {

FieldDef T(const char *n, int w) { return {n, FieldType::Text, w}; }
FieldDef F(const char *n, FieldType t) { return {n, t, 0}; }

constexpr auto DT = FieldType::DateTime;
constexpr auto INT = FieldType::Integer;
constexpr auto SMALL = FieldType::SmallInt;
constexpr auto FLT = FieldType::Float;
constexpr auto BOOL = FieldType::Boolean;
constexpr auto AUTO = FieldType::AutoNumber;
constexpr auto MEMO = FieldType::Memo;
constexpr auto BLOB = FieldType::Blob;

std::vector<TableDef> makeTables()
{
    std::vector<TableDef> t;
    t.push_back({"EMpresort",
                 {T("ADDRESS", 100), T("SUBJECT", 100), F("DATE", DT), T("SIZE", 15), T("FROMTO", 100), F("EML", MEMO),
                  F("ACCID", INT), F("REC", AUTO),
                  // The message's own date (its Date: header); DATE is when it arrived.
                  F("SENT", DT),
                  // What is known of the sender (mail/SenderTrust.h).
                  T("TRUST", 250),
                  // Its Message-ID header, which a reply names as the message it answers.
                  T("MSGID", 250)},
                 {{"date", {"DATE"}, true},
                  {"rec", {"REC"}, false},
                  // One for each column the list sorts by.
                  {"sent", {"SENT"}, false},
                  {"address", {"ADDRESS"}, false},
                  {"subject", {"SUBJECT"}, false},
                  {"size", {"SIZE"}, false}},
                 kBlobPageSize});
    t.push_back({"EMemails",
                 {F("DATE", DT), T("WAY", 4), T("ANS", 3), T("ADDRESS", 100), T("SUBJECT", 100), T("SIZE", 15),
                  T("ATT", 3), T("FROMTO", 100), F("HTML", MEMO), F("TEXT", MEMO), F("EMREC", AUTO), F("BOOKREC", INT),
                  F("BOX", SMALL), F("ACCID", INT), F("SENT", DT),
                  // Set on arrival, cleared when the message is first opened.
                  F("UNREAD", BOOL), T("TRUST", 250), T("MSGID", 250),
                  // A sent message's recipients, one a line ("To: ", "Cc: ", "Bcc: "); ADDRESS holds the first.
                  F("RECIPS", MEMO)},
                 {{"box", {"BOX", "DATE"}, true},
                  {"date", {"DATE"}, true},
                  {"bookrec", {"BOOKREC", "DATE"}, true},
                  {"emrec", {"EMREC"}, false},
                  {"bbs", {"BOOKREC", "BOX", "SUBJECT"}, false},
                  // The lists' sorts (a box's and the Cabinet's) and the unread counts.
                  {"boxsent", {"BOX", "SENT"}, false},
                  {"boxaddress", {"BOX", "ADDRESS"}, false},
                  {"boxsubject", {"BOX", "SUBJECT"}, false},
                  {"boxsize", {"BOX", "SIZE"}, false},
                  {"sent", {"SENT"}, false},
                  {"address", {"ADDRESS"}, false},
                  {"subject", {"SUBJECT"}, false},
                  {"size", {"SIZE"}, false},
                  {"unread", {"UNREAD", "BOX"}, false}}});
    t.push_back(
        {"EMimages",
         {T("ENTITY", 50), F("EMREC", FLT), F("BOOKREC", INT), F("ID", AUTO), T("SUFFIX", 10), F("FILE", BLOB),
          T("CID", 100)},
         {{"emrec", {"EMREC"}, false}, {"entity", {"ENTITY"}, false}, {"bookrec", {"BOOKREC", "ENTITY"}, false}},
         kBlobPageSize});
    t.push_back(
        {"EMfiles",
         {T("ENTITY", 50), F("EMREC", FLT), F("BOOKREC", INT), F("ID", AUTO), T("SUFFIX", 10), F("FILE", BLOB)},
         {{"emrec", {"EMREC"}, false}, {"entity", {"ENTITY"}, false}, {"bookrec", {"BOOKREC", "ENTITY"}, false}},
         kBlobPageSize});
    t.push_back({"EMmessageid",
                 {T("MESSAGEID", 100),
                  // A downloaded message's digest, so that an import knows it.
                  T("DIGEST", 71)},
                 {{"messageid", {"MESSAGEID"}, false}, {"digest", {"DIGEST"}, false}}});
    // AUTHID: the id the account's server writes in Authentication-Results.
    t.push_back({"EMaccounts",
                 {T("TITLE", 25),       T("FROM", 100),       T("POP3HOST", 50),       T("POP3USER", 50),
                  T("POP3PW", 50),      F("POP3PORT", SMALL), F("POP3TLS", BOOL),      F("POP3AUTO", BOOL),
                  T("SMTPHOST", 50),    F("SMTPAUTH", BOOL),  T("SMTPUSER", 50),       T("SMTPPW", 50),
                  F("SMTPPORT", SMALL), F("SMTPTLS", BOOL),   F("SMTPTLSMODE", SMALL), F("DELETEIN", SMALL),
                  F("DEFAULT", SMALL),  F("ACCID", AUTO),     F("SIGNATURE", BOOL),    T("NAME", 25),
                  T("POSITION", 25),    F("GOTLOGO", BOOL),   F("LOGO", BLOB),         T("AUTHID", 100)},
                 {{"default", {"DEFAULT"}, true}, {"accid", {"ACCID"}, false}}});
    t.push_back({"EMbook",
                 {F("BOOKREC", AUTO), T("NAME", 25), T("EMAIL", 100), F("SHOW", BOOL),
                  // How the entry came in (typed, sent, presort, imported) and when.
                  T("HOW", 10), F("SINCE", DT)},
                 {{"email", {"EMAIL"}, false},
                  {"name", {"NAME"}, false},
                  {"bookrec", {"BOOKREC"}, false},
                  {"show", {"SHOW", "NAME"}, false}}});
    t.push_back({"EMout",
                 {T("ADDRESS", 100), T("SUBJECT", 100), F("DATE", DT), T("SIZE", 15), T("FROMTO", 100), F("ACCID", INT),
                  F("EMREC", INT), F("ID", AUTO), F("EML", MEMO),
                  // Every recipient the message goes to, Bcc included; ADDRESS holds the first.
                  F("RECIPS", MEMO)},
                 {{"date", {"DATE"}, true}, {"id", {"ID"}, false}, {"emrec", {"EMREC"}, false}},
                 kBlobPageSize});
    t.push_back({"EMfilesout", {T("FILEPATH", 200), F("EMREC", FLT), F("ID", AUTO)}, {{"emrec", {"EMREC"}, false}}});
    t.push_back({"Config",
                 {F("ID", INT), T("Name", 25), T("Value", 100), T("Type", 10)},
                 {{"name", {"Name"}, false}, {"ID", {"ID"}, false}}});
    t.push_back({"TODO1",
                 {F("ORDER", FLT), F("DONE", BOOL), T("TASK", 250), F("DUEDATE", FieldType::Date),
                  F("DUETIME", FieldType::Time), F("NOTES", MEMO), F("ID", AUTO)},
                 {{"order", {"ORDER"}, false}}});
    t.push_back({"TODO2",
                 {T("TYPE", 6), T("NAME", 250), T("REF", 1000), F("EMAILNUM", INT), F("ID", INT)},
                 {{"id", {"ID"}, false}}});
    return t;
}

const char *sqlType(FieldType t)
{
    switch (t) {
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::Boolean:
        return "INTEGER NOT NULL DEFAULT 0";
    case FieldType::Float:
        return "REAL NOT NULL DEFAULT 0";
    case FieldType::Blob:
        return "BLOB NOT NULL DEFAULT x''";
    case FieldType::AutoNumber:
        return "INTEGER PRIMARY KEY AUTOINCREMENT";
    default:
        return "TEXT NOT NULL DEFAULT '' COLLATE NOCASE";
    }
}

}  // namespace

namespace {

std::string quoted(std::string_view s, char q)
{
    std::string r(1, q);
    for (char c : s) {
        if (c == q) r += q;
        r += c;
    }
    return r + q;
}

}  // namespace

std::string quoteIdent(std::string_view name) { return quoted(name, '"'); }
std::string quoteLiteral(std::string_view text) { return quoted(text, '\''); }

const FieldDef *TableDef::field(std::string_view n) const
{
    for (const auto &f : fields)
        if (equalsNoCase(f.name, n)) return &f;
    return nullptr;
}

const IndexDef *TableDef::index(std::string_view n) const
{
    for (const auto &i : indexes)
        if (equalsNoCase(i.name, n)) return &i;
    return nullptr;
}

const FieldDef *TableDef::autoNumber() const
{
    for (const auto &f : fields)
        if (f.type == FieldType::AutoNumber) return &f;
    return nullptr;
}

std::vector<std::string> TableDef::createSql() const
{
    // Text columns compare ignoring the case of A-Z (NOCASE), so the indexes,
    // key searches and ranges all ignore case the same way. Columns are never
    // NULL: a field never written reads empty, zero or false.
    // Memo and blob columns go last in the row, so reading the small fields
    // of a row never walks through a message body.
    std::string sql = "CREATE TABLE " + quoteIdent(name) + " (";
    bool firstCol = true;
    for (bool large : {false, true}) {
        for (const auto &f : fields) {
            if ((f.type == FieldType::Memo || f.type == FieldType::Blob) != large) continue;
            if (!firstCol) sql += ", ";
            firstCol = false;
            sql += quoteIdent(f.name) + " " + sqlType(f.type);
        }
    }
    sql += ")";
    std::vector<std::string> out{sql};
    for (const auto &ix : indexes) out.push_back(indexSql(ix));
    return out;
}

std::string TableDef::addColumnSql(const FieldDef &f, const std::string &schema) const
{
    return "ALTER TABLE " + (schema.empty() ? std::string() : quoteIdent(schema) + ".") + quoteIdent(name) +
           " ADD COLUMN " + quoteIdent(f.name) + " " + sqlType(f.type);
}

std::string TableDef::indexSql(const IndexDef &ix, bool ifNotExists, const std::string &schema) const
{
    std::string s = std::string("CREATE INDEX ") + (ifNotExists ? "IF NOT EXISTS " : "") +
                    (schema.empty() ? std::string() : quoteIdent(schema) + ".") + quoteIdent(ix.name) + " ON " +
                    quoteIdent(name) + " (";
    for (size_t i = 0; i < ix.fields.size(); ++i) {
        if (i) s += ", ";
        s += quoteIdent(ix.fields[i]) + (ix.descending ? " DESC" : "");
    }
    return s + ")";
}

const std::vector<TableDef> &mailTables()
{
    static const std::vector<TableDef> tables = makeTables();
    return tables;
}

const TableDef *findTable(std::string_view name)
{
    for (const auto &t : mailTables())
        if (equalsNoCase(t.name, name)) return &t;
    return nullptr;
}

}  // namespace wm

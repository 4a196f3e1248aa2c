#pragma once
// The mail store's tables: names, fields with types and widths, and indexes.
// One definition serves the installer (which creates the files) and the
// engine (which checks them when it opens the store).
#include <string>
#include <string_view>
#include <vector>

namespace wm {

enum class FieldType {
    Text,        // text(width): cut to width bytes when stored
    DateTime,    // "yyyy-mm-dd hh:mm:ss.zzz", local time
    Date,        // "yyyy-mm-dd"
    Time,        // "hh:mm:ss"
    Integer,     // 32-bit signed
    SmallInt,    // 16-bit signed
    Float,       // 64-bit
    Boolean,     // 0 / 1; never written reads false
    AutoNumber,  // assigned on first post, never reused
    Memo,        // text of any length
    Blob,        // bytes of any length
};

struct FieldDef {
    std::string name;
    FieldType type;
    int width = 0;  // text(N) only
};

struct IndexDef {
    std::string name;
    std::vector<std::string> fields;
    bool descending = false;  // every field in descending order
};

struct TableDef {
    std::string name;
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;  // the first is the default index
    // Bytes per page of the table's file; 0 for the engine's default. Given
    // when the file is made.
    int pageSize = 0;

    const FieldDef *field(std::string_view name) const;  // ignores case; null when absent
    const IndexDef *index(std::string_view name) const;  // ignores case; null when absent
    const FieldDef *autoNumber() const;                  // null when the table has none
    // SQL that creates the table and its indexes in a database of its own.
    std::vector<std::string> createSql() const;
    // SQL that adds one field to a table made by an older version (its value
    // in every existing row: empty, zero or false). Not for AutoNumber.
    // `schema` names the attached file that holds the table ("" for main).
    std::string addColumnSql(const FieldDef &f, const std::string &schema = {}) const;
    // SQL that creates one index, or only when the file lacks it.
    std::string indexSql(const IndexDef &ix, bool ifNotExists = false, const std::string &schema = {}) const;
};

// Pages of the tables that hold whole messages and files: a message of a few
// hundred kilobytes then reads and writes in a few large pieces, not in a
// hundred small ones.
inline constexpr int kBlobPageSize = 65536;

// The twelve tables of the mail store, in the order of their files.
const std::vector<TableDef> &mailTables();
// Null when no table of that name exists (case ignored).
const TableDef *findTable(std::string_view name);

// SQL identifier quoting ("DEFAULT", "ORDER" and "date" are SQL words).
std::string quoteIdent(std::string_view name);
// An SQL string literal.
std::string quoteLiteral(std::string_view text);

}  // namespace wm

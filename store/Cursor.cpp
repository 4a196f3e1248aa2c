#include "store/Cursor.h"

#include "store/StoreError.h"
#include "text/Ascii.h"

#include <sqlite3.h>
#include <limits>

namespace wm {

namespace {

bool isLarge(FieldType t) { return t == FieldType::Memo || t == FieldType::Blob; }

Value defaultValue(FieldType t)
{
    switch (t) {
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::Boolean:
    case FieldType::AutoNumber:
        return Value(int64_t(0));
    case FieldType::Float:
        return Value(0.0);
    default:
        return Value(std::string());
    }
}

Value columnValue(const Statement &st, int i)
{
    switch (st.columnType(i)) {
    case SQLITE_INTEGER:
        return Value(st.columnInt(i));
    case SQLITE_FLOAT:
        return Value(st.columnDouble(i));
    case SQLITE_NULL:
        return Value();
    default:
        return Value(st.columnText(i));
    }
}

// One key field of two rows compared as the store compares them: nothing
// before numbers, numbers (whole or not) by value before text; text ignoring
// the case of A-Z (the NOCASE collation of every text column) or bytewise.
int compareField(const Value &a, const Value &b, bool noCase)
{
    auto rank = [](const Value &v) { return v.isNull() ? 0 : v.isText() ? 2 : 1; };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 1) {
        if (a.isInt() && b.isInt()) return a.toInt() < b.toInt() ? -1 : a.toInt() > b.toInt() ? 1 : 0;
        double x = a.toFloat(), y = b.toFloat();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    std::string x = a.toString(), y = b.toString();
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char cx = static_cast<unsigned char>(noCase ? lowerAscii(x[i]) : x[i]);
        unsigned char cy = static_cast<unsigned char>(noCase ? lowerAscii(y[i]) : y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
        if (noCase && cx == 0) break;  // SQLite's NOCASE stops at a NUL byte
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// The field types the schema stores as TEXT COLLATE NOCASE.
bool noCaseType(FieldType t)
{
    switch (t) {
    case FieldType::Text:
    case FieldType::DateTime:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Memo:
        return true;
    default:
        return false;
    }
}

}  // namespace

size_t fieldCut(std::string_view s, size_t width)
{
    if (s.size() <= width) return s.size();
    // A field's width counts characters: UTF-8 text keeps its first `width`
    // characters whole; other 8-bit text has one byte per character.
    size_t i = 0;
    for (size_t chars = 0; i < s.size(); ++chars) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return width;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return width;
        if (chars == width) break;
        i += n;
    }
    return i;
}

Cursor::Cursor(Database &db, const TableDef &table, std::string name, std::string defaultIndex)
    : db_(&db), table_(table), name_(name.empty() ? table.name : std::move(name))
{
    defaultIndex_ = defaultIndex.empty() ? &table_.indexes.front() : table_.index(defaultIndex);
    if (!defaultIndex_) throw StoreError(name_ + ": no index " + defaultIndex);
    index_ = defaultIndex_;
    quotedTable_ = quoteIdent(table_.name);
    row_.resize(table_.fields.size());
    edits_.resize(table_.fields.size());
}

void Cursor::requireActive() const
{
    if (state_ == State::Inactive) throw StoreError(name_ + ": Cannot perform this operation on a closed dataset");
}

void Cursor::requireBrowse()
{
    requireActive();
    // Moving away from a changed row keeps the change, as a list does.
    if (state_ == State::Edit || state_ == State::Insert) post();
}

const FieldDef &Cursor::fieldDef(std::string_view n) const { return table_.fields[size_t(fieldIndex(n))]; }

int Cursor::fieldIndex(std::string_view n) const
{
    for (size_t i = 0; i < table_.fields.size(); ++i)
        if (equalsNoCase(table_.fields[i].name, n)) return int(i);
    throw StoreError(name_ + ": Field '" + std::string(n) + "' not found");
}

void Cursor::bindEdit(Statement &st, int i, size_t field)
{
    // Bytes are bound where the edit holds them: the edit outlives the step,
    // and a large memo or blob is then not copied on its way in.
    const Value &v = *edits_[field];
    if (auto r = reserved_.find(field); r != reserved_.end()) {
        st.bindZeroBlob(i, r->second);
    } else if (const std::string *s = v.text()) {
        if (table_.fields[field].type == FieldType::Blob) st.bindBlobRef(i, *s);
        else st.bindTextRef(i, *s);
    } else if (table_.fields[field].type == FieldType::Blob) {
        st.bindBlob(i, v.toString());
    } else {
        bind(st, {v}, i);
    }
}

void Cursor::clearEdits()
{
    for (auto &e : edits_) e.reset();
    reserved_.clear();
}

void Cursor::bind(Statement &st, const std::vector<Value> &binds, int first)
{
    int i = first;
    for (const auto &v : binds) {
        if (v.isInt()) st.bindInt(i, v.toInt());
        else if (v.isFloat()) st.bindDouble(i, v.toFloat());
        else if (v.isText()) st.bindText(i, v.toString());
        else st.bindNull(i);
        ++i;
    }
}

std::string Cursor::keyCols() const
{
    std::string s;
    for (const auto &f : index_->fields) s += ", " + quoteIdent(f);
    return s;
}

std::string Cursor::whereRange(std::vector<Value> &binds) const
{
    std::string w = "1";
    for (size_t i = 0; i < range_.size() && i < index_->fields.size(); ++i) {
        w += " AND " + quoteIdent(index_->fields[i]) + " = ?";
        binds.push_back(range_[i]);
    }
    return w;
}

std::string Cursor::orderBy(bool reverse) const
{
    // Index fields in their direction, then the row id ascending: a total
    // order that the index itself gives without sorting.
    bool desc = index_->descending != reverse;
    std::string s;
    for (const auto &f : index_->fields) s += quoteIdent(f) + (desc ? " DESC, " : " ASC, ");
    return s + (reverse ? "rowid DESC" : "rowid ASC");
}

std::optional<Cursor::Place> Cursor::query(const std::string &where, std::vector<Value> binds, bool reverse)
{
    std::string sql = "SELECT rowid" + keyCols() + " FROM " + quotedTable_ + " WHERE " + where + " ORDER BY " +
                      orderBy(reverse) + " LIMIT 1";
    Statement st = db_->prepare(sql);
    bind(st, binds);
    if (!st.step()) return std::nullopt;
    Place p;
    p.rowid = st.columnInt(0);
    for (size_t i = 0; i < index_->fields.size(); ++i) p.key.push_back(columnValue(st, int(i) + 1));
    return p;
}

std::optional<Cursor::Place> Cursor::queryRange(bool reverse)
{
    std::vector<Value> b;
    std::string w = whereRange(b);
    return query(w, b, reverse);
}

bool Cursor::inRange(int64_t rowid)
{
    std::vector<Value> b;
    std::string w = whereRange(b) + " AND rowid = ?";
    b.push_back(Value(rowid));
    Statement st = db_->prepare("SELECT 1 FROM " + quotedTable_ + " WHERE " + w);
    bind(st, b);
    return st.step();
}

std::optional<Cursor::Place> Cursor::placeOf(int64_t rowid)
{
    requireActive();
    Statement st = db_->prepare("SELECT rowid" + keyCols() + " FROM " + quotedTable_ + " WHERE rowid = ?");
    st.bindInt(1, rowid);
    if (!st.step()) return std::nullopt;
    Place p{rowid, {}};
    for (size_t i = 0; i < index_->fields.size(); ++i) p.key.push_back(columnValue(st, int(i) + 1));
    return p;
}

std::string Cursor::keyCompare(const std::vector<Value> &key, const char *op, std::vector<Value> &binds) const
{
    // (f1, f2, ...) op (?, ?, ...) over the leading fields of the index.
    std::string cols, qs;
    for (size_t i = 0; i < key.size(); ++i) {
        cols += (i ? ", " : "") + quoteIdent(index_->fields[i]);
        qs += i ? ", ?" : "?";
        binds.push_back(key[i]);
    }
    return " AND (" + cols + ") " + op + " (" + qs + ")";
}

std::optional<Cursor::Place> Cursor::after(const Place &from, bool forward)
{
    std::vector<Value> binds;
    std::string range = whereRange(binds);
    // Rows with the same key come in row-id order.
    std::vector<Value> b1 = binds;
    std::string same = range + keyCompare(from.key, "=", b1) + (forward ? " AND rowid > ?" : " AND rowid < ?");
    b1.push_back(Value(from.rowid));
    if (auto p = query(same, b1, !forward)) return p;
    // Then the next key in index order.
    bool less = index_->descending == forward;
    std::string w = range + keyCompare(from.key, less ? "<" : ">", binds);
    return query(w, binds, !forward);
}

void Cursor::moveTo(const std::optional<Place> &p)
{
    if (p) {
        rowid_ = p->rowid;
        key_ = p->key;
    } else {
        rowid_ = 0;
        key_.clear();
    }
    rowLoaded_ = false;
}

int Cursor::compare(const Place &a, const Place &b) const
{
    for (size_t i = 0; i < index_->fields.size() && i < a.key.size() && i < b.key.size(); ++i) {
        int c = compareField(a.key[i], b.key[i], noCaseType(fieldDef(index_->fields[i]).type));
        if (c != 0) return index_->descending ? -c : c;
    }
    return a.rowid < b.rowid ? -1 : a.rowid > b.rowid ? 1 : 0;
}

void Cursor::afterMove(const Change &c)
{
    for (Cursor *d : details_)
        if (d->active()) d->syncToMaster();
    notify(c);
}

void Cursor::notify(const Change &c)
{
    // A copy: a listener may add or remove listeners.
    auto ls = listeners_;
    for (auto &[id, l] : ls) l(c);
}

int Cursor::addListener(Listener l)
{
    listeners_.emplace_back(++nextListener_, std::move(l));
    return nextListener_;
}

void Cursor::removeListener(int id)
{
    std::erase_if(listeners_, [id](const auto &p) { return p.first == id; });
}

void Cursor::setDatabase(Database &db)
{
    if (active()) throw StoreError(name_ + ": Cannot perform this operation on an open dataset");
    db_ = &db;
}

void Cursor::syncToMaster()
{
    Value v = master_->isEmpty() ? Value(std::numeric_limits<int64_t>::min()) : master_->field(masterField_);
    if (state_ == State::Edit || state_ == State::Insert) post();
    range_ = {v};
    moveTo(queryRange(false));
    bof_ = true;
    eof_ = rowid_ == 0;
    afterMove({Change::Reset});  // another range: other rows
}

void Cursor::open()
{
    if (active()) return;
    state_ = State::Browse;
    index_ = defaultIndex_;
    range_.clear();
    if (master_) {
        syncToMaster();
        return;
    }
    first();
    afterMove({Change::Reset});
}

void Cursor::close()
{
    state_ = State::Inactive;
    range_.clear();
    rowid_ = 0;
    key_.clear();
    eof_ = bof_ = true;
    rowLoaded_ = false;
    clearEdits();
    notify({Change::Reset});
}

void Cursor::setIndex(std::string_view indexName)
{
    requireBrowse();
    const IndexDef *ix = table_.index(indexName);
    if (!ix) throw StoreError(name_ + ": Index '" + std::string(indexName) + "' not found");
    if (ix == index_) return;
    index_ = ix;
    range_.clear();
    if (rowid_) moveTo(placeOf(rowid_));
    keepRowOrFirst();
}

void Cursor::setRange(const std::vector<Value> &key)
{
    requireBrowse();
    if (key.size() > index_->fields.size()) throw StoreError(name_ + ": range has more fields than the index");
    range_ = key;
    moveTo(queryRange(false));
    bof_ = true;
    eof_ = rowid_ == 0;
    afterMove({Change::Reset});
}

void Cursor::cancelRange()
{
    requireBrowse();
    range_.clear();
    keepRowOrFirst();
}

void Cursor::keepRowOrFirst()
{
    if (!rowid_) moveTo(queryRange(false));
    eof_ = bof_ = rowid_ == 0;
    afterMove({Change::Reset});
}

bool Cursor::findKey(const std::vector<Value> &key)
{
    requireBrowse();
    if (key.empty() || key.size() > index_->fields.size())
        throw StoreError(name_ + ": bad key for index " + index_->name);
    std::vector<Value> b;
    std::string w = whereRange(b);
    w += keyCompare(key, "=", b);
    auto p = query(w, b, false);
    if (!p) return false;
    moveTo(p);
    eof_ = bof_ = false;
    afterMove({Change::Moved});
    return true;
}

void Cursor::findNearest(const std::vector<Value> &key)
{
    requireBrowse();
    if (key.empty() || key.size() > index_->fields.size())
        throw StoreError(name_ + ": bad key for index " + index_->name);
    std::vector<Value> b;
    std::string w = whereRange(b);
    w += keyCompare(key, index_->descending ? "<=" : ">=", b);
    auto p = query(w, b, false);
    if (!p) {
        p = queryRange(true);
    }
    moveTo(p);
    eof_ = bof_ = rowid_ == 0;
    afterMove({Change::Moved});
}

void Cursor::first()
{
    requireBrowse();
    moveTo(queryRange(false));
    bof_ = true;
    eof_ = rowid_ == 0;
    afterMove({Change::Moved});
}

void Cursor::last()
{
    requireBrowse();
    moveTo(queryRange(true));
    eof_ = true;
    bof_ = rowid_ == 0;
    afterMove({Change::Moved});
}

void Cursor::next() { step(true); }
void Cursor::prior() { step(false); }

void Cursor::step(bool forward)
{
    requireBrowse();
    bool &edge = forward ? eof_ : bof_;
    if (!rowid_) {
        edge = true;
        return;
    }
    if (auto p = after(place(), forward)) {
        moveTo(p);
        eof_ = bof_ = false;
        afterMove({Change::Moved});
    } else {
        edge = true;
    }
}

int64_t Cursor::recordCount()
{
    requireActive();
    std::vector<Value> b;
    Statement st = db_->prepare("SELECT count(*) FROM " + quotedTable_ + " WHERE " + whereRange(b));
    bind(st, b);
    st.step();
    return st.columnInt(0);
}

bool Cursor::gotoRow(int64_t rowid)
{
    requireBrowse();
    std::vector<Value> b;
    std::string w = whereRange(b) + " AND rowid = ?";
    b.push_back(Value(rowid));
    auto p = query(w, b, false);
    if (!p) return false;
    moveTo(p);
    eof_ = bof_ = false;
    afterMove({Change::Moved});
    return true;
}

std::vector<int64_t> Cursor::orderedRowIds()
{
    requireActive();
    std::vector<Value> b;
    Statement st =
        db_->prepare("SELECT rowid FROM " + quotedTable_ + " WHERE " + whereRange(b) + " ORDER BY " + orderBy(false));
    bind(st, b);
    std::vector<int64_t> ids;
    while (st.step()) ids.push_back(st.columnInt(0));
    return ids;
}

std::vector<Value> Cursor::readRow(int64_t rowid, const std::vector<std::string> &fields)
{
    requireActive();
    std::string cols;
    for (const auto &f : fields) cols += (cols.empty() ? "" : ", ") + quoteIdent(fieldDef(f).name);
    Statement st = db_->prepare("SELECT " + cols + " FROM " + quotedTable_ + " WHERE rowid = ?");
    st.bindInt(1, rowid);
    std::vector<Value> out;
    if (st.step())
        for (size_t i = 0; i < fields.size(); ++i) out.push_back(columnValue(st, int(i)));
    return out;
}

void Cursor::loadRow()
{
    for (auto &v : row_) v.reset();
    rowLoaded_ = true;
    std::string cols;
    std::vector<int> which;
    for (size_t i = 0; i < table_.fields.size(); ++i) {
        if (isLarge(table_.fields[i].type)) continue;
        cols += (cols.empty() ? "" : ", ") + quoteIdent(table_.fields[i].name);
        which.push_back(int(i));
    }
    Statement st = db_->prepare("SELECT " + cols + " FROM " + quotedTable_ + " WHERE rowid = ?");
    st.bindInt(1, rowid_);
    if (!st.step()) return;
    for (size_t k = 0; k < which.size(); ++k) row_[size_t(which[k])] = columnValue(st, int(k));
}

Value Cursor::field(std::string_view n)
{
    requireActive();
    int i = fieldIndex(n);
    const FieldDef &f = table_.fields[size_t(i)];
    if ((state_ == State::Edit || state_ == State::Insert) && edits_[size_t(i)]) return *edits_[size_t(i)];
    if (state_ == State::Insert || rowid_ == 0) return defaultValue(f.type);
    if (!rowLoaded_) loadRow();
    if (!row_[size_t(i)]) {
        if (!isLarge(f.type)) return defaultValue(f.type);
        Statement st = db_->prepare("SELECT " + quoteIdent(f.name) + " FROM " + quotedTable_ + " WHERE rowid = ?");
        st.bindInt(1, rowid_);
        row_[size_t(i)] = st.step() ? Value(st.columnText(0)) : Value(std::string());
    }
    Value v = *row_[size_t(i)];
    return v.isNull() ? defaultValue(f.type) : v;
}

std::string Cursor::readBlob(std::string_view n)
{
    requireActive();
    const size_t i = size_t(fieldIndex(n));
    const FieldDef &f = table_.fields[i];
    const bool edited = (state_ == State::Edit || state_ == State::Insert) && edits_[i];
    if (!isLarge(f.type) || edited || state_ == State::Insert || rowid_ == 0 || (rowLoaded_ && row_[i]))
        return field(n).toString();
    Statement st = db_->prepare("SELECT " + quoteIdent(f.name) + " FROM " + quotedTable_ + " WHERE rowid = ?");
    st.bindInt(1, rowid_);
    return st.step() ? st.columnText(0) : std::string();
}

void Cursor::setField(std::string_view n, Value v)
{
    requireActive();
    if (state_ != State::Edit && state_ != State::Insert)
        throw StoreError(name_ + ": Dataset not in edit or insert mode");
    int i = fieldIndex(n);
    const FieldDef &f = table_.fields[size_t(i)];
    Value stored;
    switch (f.type) {
    case FieldType::AutoNumber:
        throw StoreError(name_ + ": Field '" + f.name + "' cannot be modified");
    case FieldType::Text: {
        std::string s = v.toString();
        s.resize(fieldCut(s, size_t(f.width)));  // cut silently
        stored = Value(std::move(s));
        break;
    }
    case FieldType::Integer:
        stored = Value(int64_t(int32_t(v.toInt())));
        break;
    case FieldType::SmallInt:
        stored = Value(int64_t(int16_t(v.toInt())));
        break;
    case FieldType::Boolean:
        stored = Value(int64_t(v.toInt() != 0 ? 1 : 0));
        break;
    case FieldType::Float:
        stored = Value(v.toFloat());
        break;
    default:
        stored = v.isText() ? std::move(v) : Value(v.toString());
        break;
    }
    edits_[size_t(i)] = std::move(stored);
    reserved_.erase(size_t(i));
}

void Cursor::reserveBlob(std::string_view n, int64_t size)
{
    const size_t i = size_t(fieldIndex(n));
    if (!isLarge(table_.fields[i].type))
        throw StoreError(name_ + ": Field '" + table_.fields[i].name + "' holds no blob");
    if (size < 0) throw StoreError(name_ + ": a blob cannot have a negative size");
    setField(n, Value(std::string()));
    reserved_[i] = size;
}

std::unique_ptr<BlobWriter> Cursor::openBlob(std::string_view n)
{
    requireBrowse();
    if (rowid_ == 0) throw StoreError(name_ + ": Cannot perform this operation on an empty dataset");
    const FieldDef &f = fieldDef(n);
    rowLoaded_ = false;  // the value read before is about to change
    return std::make_unique<BlobWriter>(*db_, table_.name, f.name, rowid_);
}

void Cursor::insert()
{
    requireBrowse();
    clearEdits();
    state_ = State::Insert;
}

void Cursor::edit()
{
    requireActive();
    if (state_ == State::Edit || state_ == State::Insert) return;
    if (rowid_ == 0) {  // nothing to edit: a new row instead
        insert();
        return;
    }
    clearEdits();
    state_ = State::Edit;
}

void Cursor::post()
{
    requireActive();
    if (state_ != State::Edit && state_ != State::Insert) return;
    std::vector<size_t> set;
    for (size_t i = 0; i < edits_.size(); ++i)
        if (edits_[i]) set.push_back(i);
    int64_t target = rowid_;
    const bool inserted = state_ == State::Insert;
    std::vector<Value> keyBefore = inserted ? std::vector<Value>{} : key_;
    if (inserted) {
        std::string sql;
        if (set.empty()) {
            sql = "INSERT INTO " + quotedTable_ + " DEFAULT VALUES";
        } else {
            std::string cols, qs;
            for (size_t k = 0; k < set.size(); ++k) {
                cols += (k ? ", " : "") + quoteIdent(table_.fields[set[k]].name);
                qs += k ? ", ?" : "?";
            }
            sql = "INSERT INTO " + quotedTable_ + " (" + cols + ") VALUES (" + qs + ")";
        }
        Statement st = db_->prepare(sql);
        for (size_t k = 0; k < set.size(); ++k) bindEdit(st, int(k) + 1, set[k]);
        st.step();
        target = sqlite3_last_insert_rowid(db_->raw());
    } else if (!set.empty()) {
        std::string cols;
        for (size_t k = 0; k < set.size(); ++k)
            cols += (k ? ", " : "") + quoteIdent(table_.fields[set[k]].name) + " = ?";
        Statement st = db_->prepare("UPDATE " + quotedTable_ + " SET " + cols + " WHERE rowid = ?");
        for (size_t k = 0; k < set.size(); ++k) bindEdit(st, int(k) + 1, set[k]);
        st.bindInt(int(set.size()) + 1, rowid_);
        st.step();
    }
    clearEdits();
    state_ = State::Browse;
    // A new row is stood on even outside the range, so its auto-number can be
    // read at once; the next move goes on from its place in index order.
    const bool listed = inRange(target);
    if (auto p = placeOf(target)) {
        if (inserted || listed) {
            moveTo(p);
        } else {  // an edit moved the row out of the range
            auto n = after(*p, true);
            moveTo(n ? n : after(*p, false));
        }
    }
    eof_ = bof_ = rowid_ == 0;
    afterMove({inserted ? Change::Inserted : Change::Updated, target, std::move(keyBefore), listed});
}

void Cursor::cancel()
{
    requireActive();
    clearEdits();
    state_ = State::Browse;
    rowLoaded_ = false;
}

void Cursor::remove()
{
    requireActive();
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    state_ = State::Browse;
    clearEdits();
    if (!rowid_) throw StoreError(name_ + ": Cannot perform this operation on an empty dataset");
    Place old = place();
    {
        Statement st = db_->prepare("DELETE FROM " + quotedTable_ + " WHERE rowid = ?");
        st.bindInt(1, old.rowid);
        st.step();
    }
    auto n = after(old, true);
    moveTo(n ? n : after(old, false));
    eof_ = rowid_ == 0 || !n;
    bof_ = rowid_ == 0;
    afterMove({Change::Removed, old.rowid, std::move(old.key)});
}

void Cursor::refresh()
{
    requireBrowse();
    Place old = place();
    std::optional<Place> p;
    if (old.rowid) {
        std::vector<Value> b;
        std::string w = whereRange(b) + " AND rowid = ?";
        b.push_back(Value(old.rowid));
        p = query(w, b, false);
        if (!p) p = after(old, true);
        if (!p) p = after(old, false);
    } else {
        p = queryRange(false);
    }
    moveTo(p);
    eof_ = bof_ = rowid_ == 0;
    // The rows may have changed elsewhere: lists read them again.
    afterMove({Change::Reset});
}

void Cursor::setMaster(Cursor *master, std::string masterField)
{
    master_ = master;
    masterField_ = std::move(masterField);
    master->details_.push_back(this);
}

}  // namespace wm

#include "store/BlobReader.h"

#include "store/Database.h"

#include <sqlite3.h>

#include <algorithm>

namespace wm {

BlobReader::BlobReader(Database &db, std::string_view table, std::string_view column, int64_t rowid) : db_(db)
{
    const std::string schema = db.schemaName(table);
    if (sqlite3_blob_open(db.raw(), schema.c_str(), std::string(table).c_str(), std::string(column).c_str(), rowid, 0,
                          &blob_) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db.raw());
        if (blob_) sqlite3_blob_close(blob_);
        blob_ = nullptr;
        db.fail(msg);
    }
    size_ = sqlite3_blob_bytes(blob_);
}

BlobReader::~BlobReader()
{
    if (blob_) sqlite3_blob_close(blob_);
}

std::string BlobReader::read(int64_t offset, size_t n)
{
    if (offset < 0 || offset >= size_) return {};
    std::string out(size_t(std::min<int64_t>(int64_t(n), size_ - offset)), '\0');
    if (sqlite3_blob_read(blob_, out.data(), int(out.size()), int(offset)) != SQLITE_OK)
        db_.fail(sqlite3_errmsg(db_.raw()));
    return out;
}

}  // namespace wm

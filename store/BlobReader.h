#pragma once
// Reads a stored blob value piece by piece, so a value of tens of megabytes
// can be copied without a whole copy of it in memory. Failures throw
// StoreError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3_blob;

namespace wm {

class Database;

class BlobReader {
public:
    BlobReader(Database &db, std::string_view table, std::string_view column, int64_t rowid);
    ~BlobReader();
    BlobReader(const BlobReader &) = delete;
    BlobReader &operator=(const BlobReader &) = delete;

    int64_t size() const { return size_; }
    // Up to n bytes from offset (fewer at the value's end).
    std::string read(int64_t offset, size_t n);

private:
    Database &db_;
    sqlite3_blob *blob_ = nullptr;
    int64_t size_ = 0;
};

}  // namespace wm

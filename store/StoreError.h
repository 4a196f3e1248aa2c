#pragma once
#include <stdexcept>
#include <string>

namespace wm {

// A failing store operation. It ends the current action; the program's general
// error handler shows what() and carries on.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    StoreError(const std::string &what, int code) : std::runtime_error(what), code_(code) {}

    // The engine's primary result code when it gave one (0 otherwise).
    int code() const { return code_; }
    // The disk (or the file's allowed size) is full.
    bool diskFull() const { return code_ == kFull; }
    // A table file is damaged; writes to it are refused from now on.
    bool damaged() const { return code_ == kCorrupt; }

    static constexpr int kCorrupt = 11;  // SQLITE_CORRUPT
    static constexpr int kFull = 13;     // SQLITE_FULL

private:
    int code_ = 0;
};

}  // namespace wm

#pragma once
#include <stdexcept>
#include <string>

namespace wm {

// A failing store operation. It ends the current action; the program's general
// error handler shows what() and carries on.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace wm

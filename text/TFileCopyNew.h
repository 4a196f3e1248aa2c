#pragma once
// Copies one file to another path, asking before replacing an existing one.
#include <functional>
#include <string>

namespace wm {

class TFileCopyNew {
public:
    static constexpr size_t kBlockSize = 16384;

    std::string SourceFile;
    std::string TargetFile;
    // Asked whether an existing target may be replaced; unset means no.
    std::function<bool(const std::string &target)> OnOverriding;
    // Told of a failure; unset means failures are silent.
    std::function<void(const std::string &message)> OnError;
    // Sounds the system beep when the source cannot be opened; the window
    // layer points it at its own beep.
    std::function<void()> OnBeep;

    // True when the whole source was copied. A read or write failure leaves
    // the partly written target in place.
    bool DoCopy();

private:
    void error(const std::string &message) const;
};

}  // namespace wm

#pragma once
// Lists the files of one folder that match a name mask.
#include <string>
#include <string_view>
#include <vector>

namespace wm {

// Matches a file name against a mask of "*" (any run) and "?" (one byte);
// other bytes match themselves exactly. "*.*" matches every name, a dot or
// not, as it always has for this lister.
[[nodiscard]] bool matchesMask(std::string_view name, std::string_view mask);

class TBFC_Dir {
public:
    std::string PathName;          // folder; empty means the current folder
    std::string FileName = "*.*";  // mask
    bool PathInName = false;       // list folder + name instead of the name alone
    std::vector<std::string> ListFiles;

    // Fills ListFiles with the matching entries that are not folders and
    // whose names do not begin with ".", in the order the file system gives
    // them. A missing or unreadable folder gives an empty list.
    void ReadDir();
};

}  // namespace wm

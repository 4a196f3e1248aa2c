#include "text/TBFC_Dir.h"

#include "text/TextRoutines.h"

#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace wm {

bool matchesMask(std::string_view name, std::string_view mask)
{
    if (mask == "*.*" || mask == "*") return true;
    // Iterative wildcard match with one backtrack point per "*".
    size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

void TBFC_Dir::ReadDir()
{
    std::string folder = PathName;
    if (!folder.empty() && folder.back() != kPathSep) folder += kPathSep;

    ListFiles.clear();
    const std::string open = folder.empty() ? std::string(".") : folder;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(open.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent *e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name.empty() || name.front() == '.') continue;
        if (!matchesMask(name, FileName)) continue;
        // A link to a folder counts as a folder; a dangling link is listed.
        struct stat st {};
        const std::string full = folder + std::string(name);
        const std::string probe = folder.empty() ? "./" + full : full;
        if (::stat(probe.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        ListFiles.push_back(PathInName ? full : std::string(name));
    }
}

}  // namespace wm

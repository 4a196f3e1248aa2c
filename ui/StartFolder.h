#pragma once
// Where a file dialog starts. The system's folders start as "c:\" (the last
// save and attach folders, the logo and backup dialogs); on this platform the
// user's home folder stands in for it.
#include <QString>

namespace wm {

// The folder a file dialog opens in: remembered when it is an absolute path
// to a folder that still exists, else the user's home folder. Never "c:\"
// (on this platform a file name, not a folder); no trailing separator.
QString startFolder(const QString &remembered = {});

}  // namespace wm

#pragma once
// Writing a whole file the user chose, or one of our working files, all or
// nothing.
#include <QByteArray>
#include <QString>

namespace wm {

// Writes bytes as the whole content of the file at path. An existing file
// is replaced only once the new content is complete, so a failed write
// leaves it as it was and no half-written file behind. Callers that write
// where the user chose have asked before replacing. Throws
// std::runtime_error naming the file and the reason.
void writeWholeFile(const QString &path, const QByteArray &bytes);

// The folder of a file path, to remember as the next dialog's start.
QString folderOf(const QString &path);

}  // namespace wm

#include "ui/StartFolder.h"

#include <QDir>
#include <QFileInfo>

namespace wm {

QString startFolder(const QString &remembered)
{
    // A relative path would be taken from wherever the program was started.
    if (!remembered.isEmpty() && QDir::isAbsolutePath(remembered) && QFileInfo(remembered).isDir())
        return QDir::cleanPath(remembered);
    return QDir::homePath();
}

}  // namespace wm

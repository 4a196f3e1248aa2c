#include "ui/WholeFile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace wm {

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(("Cannot write " + path + ": " + file.errorString()).toLocal8Bit().toStdString());
}

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

}  // namespace wm

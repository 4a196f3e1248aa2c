#include "ui/PictureFiles.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStringList>

namespace wm {

QString pictureFilter()
{
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns << "*." + QString::fromLatin1(format).toLower();
    patterns.removeDuplicates();
    patterns.sort();
    return "picture files (" + patterns.join(' ') + ")";
}

bool isJpeg(const QByteArray &bytes)
{
    // The JPEG start-of-image mark, and a picture that decodes.
    return bytes.startsWith("\xFF\xD8\xFF") && !QImage::fromData(bytes, "JPEG").isNull();
}

QByteArray pictureAsJpeg(const QByteArray &bytes)
{
    if (isJpeg(bytes)) return bytes;
    const QImage picture = QImage::fromData(bytes);
    if (picture.isNull()) return {};
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, picture);
    painter.end();
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!flat.save(&out, "JPEG", 90)) return {};
    return jpeg;
}

}  // namespace wm

#pragma once
// Picture files chosen by the user and read by Qt: the open dialog's filter
// and the conversion to the JPEG form the store keeps.
#include <QByteArray>
#include <QString>

namespace wm {

// An open dialog's filter for every picture type Qt's readers know on this
// machine: "picture files (*.bmp *.gif *.jpeg *.jpg *.png ...)".
QString pictureFilter();

// True when bytes are a JPEG picture that decodes.
bool isJpeg(const QByteArray &bytes);

// The picture as JPEG: a JPEG is returned as it is, byte for byte; any other
// picture Qt reads (PNG, GIF, BMP, ...) is converted, its transparent parts
// turned white (the background of a mail). Empty when bytes are no picture
// Qt can read.
QByteArray pictureAsJpeg(const QByteArray &bytes);

}  // namespace wm

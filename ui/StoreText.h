#pragma once
// The one conversion between the store's text and a window's. The store
// holds text as UTF-8: what the windows type, the settings and the calendar
// alike, and the headers the mail reader decodes into the local charset,
// which is UTF-8 here. A body kept as the sender's bytes is not text of the
// store; the mail reader's own rules read it.
#include <QString>

#include <string>
#include <string_view>

namespace wm {

inline QString fromStore(std::string_view bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }
inline std::string toStore(const QString &text) { return text.toUtf8().toStdString(); }

}  // namespace wm

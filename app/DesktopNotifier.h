#pragma once
// The new-mail notice on the desktop, through the freedesktop notification
// service on the session bus. Nothing happens when there is no bus or no
// service answers: the notice is a courtesy, never an error.
#include "mail/NewMailNotice.h"

#include <QObject>

#include <vector>

namespace wm {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks the service for its capabilities, then sends the notice; each
    // notice replaces the one before it. Returns at once.
    void notify(const std::vector<mail::Arrival> &arrived, bool withSubjects);

signals:
    // The service took a notice (for tests and the curious).
    void shown(uint id);

private:
    uint lastId_ = 0;
};

}  // namespace wm

#include "app/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace wm {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// A service that does not answer within this time is taken as absent.
constexpr int kTimeoutMs = 5000;

QDBusMessage call(const char *method) { return QDBusMessage::createMethodCall(kService, kPath, kService, method); }

}  // namespace

void DesktopNotifier::notify(const std::vector<mail::Arrival> &arrived, bool withSubjects)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || arrived.empty()) return;
    auto *caps = new QDBusPendingCallWatcher(bus.asyncCall(call("GetCapabilities"), kTimeoutMs), this);
    connect(caps, &QDBusPendingCallWatcher::finished, this, [this, arrived, withSubjects](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) return;  // no service: no notice
        // A service that reads markup would take a subject's "<b>" as its own.
        const bool markup = reply.value().contains("body-markup");
        const mail::Notice n = mail::NewMailNotice(arrived, withSubjects, markup);
        QDBusMessage m = call("Notify");
        QVariantMap hints;
        hints["desktop-entry"] = QStringLiteral("wendriskmail");
        hints["category"] = QStringLiteral("email.arrived");
        m << QStringLiteral("WendriskMail") << lastId_ << QStringLiteral("wendriskmail")
          << QString::fromLocal8Bit(n.summary.c_str()) << QString::fromLocal8Bit(n.body.c_str()) << QStringList()
          << hints << -1;
        auto *sent = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m, kTimeoutMs), this);
        connect(sent, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *s) {
            s->deleteLater();
            QDBusPendingReply<uint> id = *s;
            if (id.isError()) return;
            lastId_ = id.value();
            emit shown(lastId_);
        });
    });
}

}  // namespace wm

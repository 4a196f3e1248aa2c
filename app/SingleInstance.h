#pragma once
// One running copy per user and desktop. The first copy holds a lock file
// (a copy that crashed leaves a stale lock, which the next start takes over)
// and listens on a local socket; a second copy asks it to come to the front,
// hands over what it was started with (a mail link) and ends.
#include <QLockFile>
#include <QLocalServer>
#include <QString>

#include <functional>
#include <memory>

namespace wm {

// Longest link handed over.
inline constexpr qsizetype kHandOverLimit = 1 << 20;

class SingleInstance {
public:
    // name: the application title; the key adds the user and the display.
    explicit SingleInstance(const QString &name);
    ~SingleInstance();

    // True when this is the only copy; it then keeps the lock until it ends.
    bool acquire();
    // Asks the running copy to come to the front, handing over link (may be
    // empty).
    bool signalRunningCopy(const QString &link = {});
    // Calls onRaise whenever a later copy asks this one to come forward, with
    // the link it handed over (empty when none).
    void listen(std::function<void(const QString &link)> onRaise);
    const QString &key() const { return key_; }

private:
    QString key_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace wm

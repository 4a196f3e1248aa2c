#pragma once
// The program's questions answered without a window, for benchmarks that run
// it offscreen: messages go to stderr, questions are declined.
#include "ui/UserDialogs.h"

#include <QDialog>

#include <cstdio>

namespace wm::bench {

class SilentDialogs : public UserDialogs {
public:
    void message(const QString &t, Icon) override { std::fprintf(stderr, "message: %s\n", qPrintable(t)); }
    bool question(const QString &, const QString &) override { return false; }
    QString saveFile(const QString &, const QString &, const QString &, const QString &) override { return {}; }
    QString openFile(const QString &, const QString &, const QString &) override { return {}; }
    void showList(const QString &, const QStringList &) override {}
    int showModal(QDialog &) override { return 0; }
};

}  // namespace wm::bench

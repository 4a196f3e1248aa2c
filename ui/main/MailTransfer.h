#pragma once
// The Tools menu's import and export entries: mail from mbox files, Maildir
// folders and .eml files, contacts from vCard and CSV files, and the way
// back out. The work is the mail flow's (mail/Import, mail/Export,
// mail/Contacts); this shows a progress bar with Cancel and the outcome.
#include "store/TDD.h"
#include "ui/UserDialogs.h"

#include <QObject>

#include <functional>

class QMenu;
class QWidget;

namespace wm {

class MailTransfer : public QObject {
public:
    // changed: called after mail or contacts came in, so views read again.
    MailTransfer(TDD &dd, UserDialogs &dialogs, QWidget *window, std::function<void()> changed);

    // Adds the entries to menu; each runs through run (the window's error
    // edge, which also refuses them while the store is not open).
    using Runner = std::function<void(const std::function<void()> &)>;
    void addItems(QMenu *menu, Runner run);

    void importMail(bool folder);
    void importContacts();
    void exportMail();
    void exportContacts();

private:
    TDD &dd_;
    UserDialogs &dialogs_;
    QWidget *window_;
    std::function<void()> changed_;
};

}  // namespace wm

#pragma once
// The Tools menu's import and export entries: mail from mbox files, Maildir
// folders and .eml files, contacts from vCard and CSV files, and the way
// back out. The work is the mail flow's (mail/Import, mail/Export,
// mail/Contacts); this shows a progress bar with Cancel and the outcome.
#include "mail/Export.h"
#include "store/TDD.h"
#include "ui/UserDialogs.h"

#include <QObject>

#include <QString>

#include <functional>
#include <vector>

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

    // The list on show: its name, the messages selected in it (in the list's
    // order) and whether a search's Found list is open. Export Mail offers
    // the selection and the Found list beside the boxes.
    struct ListInView {
        QString name;
        std::vector<mail::StoredRef> selected;
        bool found = false;
    };
    std::function<ListInView()> listInView;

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

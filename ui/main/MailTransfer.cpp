/*
 * Runs the Tools menu's import and export of mail and contacts. Each entry asks for a source or
 * target through the dialogs, calls the mail layer and reports the outcome. BarProgress connects
 * mail::Progress to a modal QProgressDialog and processes events while the work runs, so that
 * Cancel can be pressed. Imports list their counts and problems with showList and then call
 * changed_; exports report with a single message.
 */
#include "ui/main/MailTransfer.h"

#include "mail/Contacts.h"
#include "mail/Export.h"
#include "mail/Import.h"
#include "store/Names.h"
#include "ui/Guard.h"
#include "ui/StoreText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QProgressDialog>

namespace wm {

namespace {

// A progress bar with Cancel for the length of one import or export.
class BarProgress final : public mail::Progress {
public:
    // The bar runs from 0 to 1000, so fraction reports thousandths of the work.
    BarProgress(QWidget *window, const QString &title) : dialog_(title, "Cancel", 0, 1000, window)
    {
        dialog_.setWindowTitle(title);
        dialog_.setWindowModality(Qt::WindowModal);
        // A minimum duration of 0 shows the bar at once instead of after Qt's usual delay.
        dialog_.setMinimumDuration(0);
        dialog_.setMinimumWidth(420);
        dialog_.setValue(0);
        since_.start();
    }
    void status(const std::string &text) override
    {
        dialog_.setLabelText(QString::fromStdString(text));
        heartbeat();
    }
    void heartbeat() override
    {
        // Events are processed at most once every 40 ms, so frequent status and heartbeat calls
        // cost little. Cancel clicks are picked up during these calls.
        if (since_.elapsed() < 40) return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        since_.restart();
    }
    bool stopRequested() const override { return dialog_.wasCanceled(); }
    void fraction(uint64_t done, uint64_t total)
    {
        // With total 0 the bar stays where it is. Otherwise, for example, 3 of 12 bytes gives
        // 3*1000/12 = 250.
        if (total > 0) dialog_.setValue(int(done * 1000 / total));
    }

private:
    QProgressDialog dialog_;
    QElapsedTimer since_;
};

QString local(const std::string &s) { return fromStore(s); }

// A pick from a short list, shown through the dialogs as the modal "CHOICE";
// empty when cancelled.
QString choose(UserDialogs &dialogs, QWidget *window, const QString &title, const QString &label,
               const QStringList &items)
{
    QInputDialog d(window);
    d.setObjectName("CHOICE");
    d.setWindowTitle(title);
    d.setLabelText(label);
    d.setComboBoxItems(items);
    d.setComboBoxEditable(false);
    // items.front() needs a non-empty list; every caller here passes at least three entries.
    d.setTextValue(items.front());
    // An empty QString on cancel is what the callers test for.
    return dialogs.showModal(d) == QDialog::Accepted ? d.textValue() : QString();
}
// File names reach the mail layer in the local 8-bit encoding.
std::string path(const QString &s) { return s.toLocal8Bit().toStdString(); }

}  // namespace

MailTransfer::MailTransfer(TDD &dd, UserDialogs &dialogs, QWidget *window, std::function<void()> changed)
    : QObject(window), dd_(dd), dialogs_(dialogs), window_(window), changed_(std::move(changed))
{
}

void MailTransfer::addItems(QMenu *menu, Runner run)
{
    // add is used only while addItems runs. The connected lambda copies run and action, so it
    // stays valid after addItems returns.
    auto add = [&](const char *caption, std::function<void()> action) {
        connect(menu->addAction(caption), &QAction::triggered, this, [run, action] { run(action); });
    };
    add("Import Mail...", [this] { importMail(false); });
    add("Import Mail Folder...", [this] { importMail(true); });
    add("Import Contacts...", [this] { importContacts(); });
    add("Export Mail...", [this] { exportMail(); });
    add("Export Contacts...", [this] { exportContacts(); });
}

void MailTransfer::importMail(bool folder)
{
    // A folder is picked with QFileDialog itself; a file goes through dialogs_. Both start in the
    // program folder.
    const QString source = folder ? QFileDialog::getExistingDirectory(
                                        window_, "Import Mail Folder (Maildir or .eml files)", local(dd_.ProgramFolder))
                                  : dialogs_.openFile("Import Mail", local(dd_.ProgramFolder),
                                                      "Mail files (*.mbox *.mbx *.eml *.mbox.txt);;All files (*)");
    if (source.isEmpty()) return;
    const QString box =
        choose(dialogs_, window_, "Import Mail", "Put the imported messages into:", {"Pre-Sort", "In Box", "Cabinet"});
    // Cancelling the box choice stops before any file is read.
    if (box.isEmpty()) return;
    mail::ImportOptions options;
    // Any choice other than "In Box" or "Cabinet" means Pre-Sort.
    options.box = box == "In Box"    ? mail::ImportBox::InBox
                  : box == "Cabinet" ? mail::ImportBox::Cabinet
                                     : mail::ImportBox::PreSort;
    QStringList lines;
    {
        BarProgress progress(window_, "Import Mail");
        // Captures progress by reference, so it is valid only inside this block, which is where
        // ImportMail calls it.
        options.bytes = [&](uint64_t done, uint64_t total) { progress.fraction(done, total); };
        try {
            const mail::ImportResult r = mail::ImportMail(dd_, progress, {path(source)}, options);
            lines << QString("%1 messages read: %2 imported, %3 already stored, %4 with problems.")
                         .arg(r.read)
                         .arg(r.stored)
                         .arg(r.skipped)
                         .arg(r.problems.size());
            if (r.stopped) lines << "Cancelled: what was imported stays; import again to bring in the rest.";
            for (const auto &p : r.problems) lines << local(p);
        } catch (const std::exception &e) {
            // A failure becomes a line of the report and does not propagate to run.
            lines << errorText(e);
        }
    }
    // Called even after a failure or Cancel, because messages imported before that stay stored.
    if (changed_) changed_();
    dialogs_.showList("Import Mail", lines);
}

void MailTransfer::importContacts()
{
    const QString source =
        dialogs_.openFile("Import Contacts", local(dd_.ProgramFolder), "Address books (*.vcf *.csv);;All files (*)");
    if (source.isEmpty()) return;
    QStringList lines;
    try {
        const mail::ContactsResult r = mail::ImportContacts(dd_, path(source));
        lines << QString("%1 contacts read: %2 addresses added, %3 already in the address book.")
                     .arg(r.read)
                     .arg(r.added)
                     .arg(r.merged);
        for (const auto &p : r.problems) lines << local(p);
    } catch (const std::exception &e) {
        lines << errorText(e);
    }
    if (changed_) changed_();
    dialogs_.showList("Import Contacts", lines);
}

void MailTransfer::exportMail()
{
    // Without listInView the list is empty, so only the four boxes are offered.
    const ListInView list = listInView ? listInView() : ListInView{};
    QStringList choices;
    QString selection, found;
    if (!list.selected.empty()) {
        // For example, three rows selected in a list named Pending give "The 3 selected messages
        // of Pending".
        selection = list.selected.size() == 1
                        ? QString("The selected message of %1").arg(list.name)
                        : QString("The %1 selected messages of %2").arg(list.selected.size()).arg(list.name);
        choices << selection;
    }
    // found is set only when it is offered. A box name never matches an empty selection or found,
    // because an empty choice has already returned.
    if (list.found) choices << (found = "The Found list");
    choices << "In Box"
            << "Pending"
            << "Cabinet"
            << "Pre-Sort";
    const QString box = choose(dialogs_, window_, "Export Mail", "Export:", choices);
    if (box.isEmpty()) return;
    const QString target =
        dialogs_.saveFile("Export Mail", local(dd_.ProgramFolder), "mail.mbox", "Mailboxes (*.mbox);;All files (*)");
    if (target.isEmpty()) return;
    // The chosen label picks the references; anything not matched above means the In Box.
    const auto refs = box == selection    ? list.selected
                      : box == found      ? mail::FoundMessages(dd_)
                      : box == "Pre-Sort" ? mail::BoxMessages(dd_, 0, true)
                      : box == "Pending"  ? mail::BoxMessages(dd_, box::Pending)
                      : box == "Cabinet"  ? mail::BoxMessages(dd_, box::Cabinet)
                                          : mail::BoxMessages(dd_, box::InBox);
    try {
        BarProgress progress(window_, "Export Mail");
        const int64_t n = mail::ExportMbox(dd_, refs, path(target), progress);
        // Cancel is checked after ExportMbox returns, and the user is told nothing was written.
        if (progress.stopRequested()) dialogs_.message("Cancelled: nothing was written.");
        else dialogs_.message(QString("%1 messages written to %2.").arg(n).arg(target));
    } catch (const std::exception &e) {
        // Export errors are shown with the error icon instead of propagating.
        dialogs_.message(errorText(e), UserDialogs::Icon::Error);
    }
}

void MailTransfer::exportContacts()
{
    const QString target =
        dialogs_.saveFile("Export Contacts", local(dd_.ProgramFolder), "contacts.vcf", "vCard (*.vcf);;CSV (*.csv)");
    if (target.isEmpty()) return;
    try {
        // The returned count is the number of contacts reported as written.
        const int64_t n = mail::ExportContacts(dd_, path(target));
        dialogs_.message(QString("%1 contacts written to %2.").arg(n).arg(target));
    } catch (const std::exception &e) {
        dialogs_.message(errorText(e), UserDialogs::Icon::Error);
    }
}

}  // namespace wm

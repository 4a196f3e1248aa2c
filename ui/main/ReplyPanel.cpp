/*
 * Builds and runs the inline reply beside an open message. The constructor lays out the subject
 * label, the TO, CC and BCC lines with their address-book buttons, the editor and the options, and
 * routes every button through the window's guard. The message view calls the preparing steps when
 * a message opens, and KeepDraft and RestoreDraft park an unsent reply in drafts_, keyed by the
 * answered message's record, while another message is shown. Sending and attaching borrow the
 * compose window's assembly and attachment list, so those steps do nothing while F1.NEWMAIL is
 * absent.
 */
#include "ui/main/ReplyPanel.h"
#include "ui/StoreText.h"

#include "mail/Compose.h"
#include "mail/Filing.h"
#include "mail/Reply.h"
#include "store/Names.h"
#include "text/TextRoutines.h"
#include "ui/RichEditor.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/TF1.h"
#include "ui/FieldValidator.h"
#include "ui/Guard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <tuple>

namespace wm {

namespace {

QString local(const std::string &s) { return fromStore(s); }

}  // namespace

ReplyPanel::ReplyPanel(TF1 &f1, EmailViewPage &view, QWidget *parent) : QWidget(parent), F1(f1), View(view)
{
    setObjectName("ReplyPanel");
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 4, 4, 4);
    lay->setSpacing(4);

    auto *subjectRow = new QHBoxLayout;
    auto *caption = new QLabel("SUBJECT");
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    LabelREPLYSUBJECT = new QLabel;
    // A subject from mail is shown as text, never as markup.
    LabelREPLYSUBJECT->setTextFormat(Qt::PlainText);
    LabelREPLYSUBJECT->setMinimumWidth(1);
    subjectRow->addWidget(caption);
    subjectRow->addWidget(LabelREPLYSUBJECT, 1);
    lay->addLayout(subjectRow);

    auto *lines = new QGridLayout;
    lines->setHorizontalSpacing(4);
    lines->setVerticalSpacing(2);
    int row = 0;
    // Each tuple holds pointers to the member fields, so assigning through edit and button fills
    // EditTO, ButtonTO and the rest. The buttons' connections further down copy these pointers, so
    // they must come after this loop.
    for (auto [caption, edit, button] : {std::tuple{"TO:", &EditTO, &ButtonTO}, std::tuple{"CC:", &EditCC, &ButtonCC},
                                         std::tuple{"BCC:", &EditBCC, &ButtonBCC}}) {
        *edit = new QLineEdit;
        (*edit)->setMaxLength(TNEWMAIL::kListLimit);
        (*edit)->setValidator(new FieldValidator(TNEWMAIL::kListLimit, false, *edit));
        *button = new QToolButton;
        (*button)->setText("...");
        (*button)->setToolTip("Pick from the address book (F9)");
        (*button)->setFocusPolicy(Qt::NoFocus);
        (*edit)->installEventFilter(this);
        lines->addWidget(new QLabel(caption), row, 0);
        lines->addWidget(*edit, row, 1);
        lines->addWidget(*button, row, 2);
        ++row;
    }
    lines->setColumnStretch(1, 1);
    lay->addLayout(lines);

    Editor = new RichEditor;
    lay->addWidget(Editor, 1);

    auto *options = new QHBoxLayout;
    ButtonATTACH = new QPushButton("Attachments");
    ButtonATTACH->setMinimumWidth(120);
    CheckADDSIGN = new QCheckBox("Auto add name, position and logo at bottom of email");
    options->addWidget(ButtonATTACH);
    options->addWidget(CheckADDSIGN, 1);
    CheckQUOTE = new QCheckBox("Quote the answered message below the reply");
    auto *quoteRow = new QHBoxLayout;
    quoteRow->addWidget(CheckQUOTE, 1);
    lay->addLayout(options);
    lay->addLayout(quoteRow);

    auto *send = new QHBoxLayout;
    ButtonSENDPENDING = new QPushButton("SEND (and put in Pending)");
    ButtonSENDCABINET = new QPushButton("SEND (and put in Cabinet)");
    ButtonDISCARD = new QPushButton("Discard");
    // None of these becomes a default button that Enter in a line could press. Sending goes
    // through Ctrl+Enter instead.
    for (QPushButton *b : {ButtonATTACH, ButtonSENDPENDING, ButtonSENDCABINET, ButtonDISCARD}) b->setAutoDefault(false);
    ButtonSENDPENDING->setToolTip("Ctrl+Enter");
    send->addWidget(ButtonSENDPENDING);
    send->addWidget(ButtonSENDCABINET);
    send->addWidget(ButtonDISCARD);
    lay->addLayout(send);

    const GuardedSlots handled(F1.edge(), this);
    // Both send buttons run the same handler, and only the box the kept copy is filed in differs.
    connect(ButtonSENDPENDING, &QPushButton::clicked, this, handled([this] { OvcButtonHeader3Click(box::Pending); }));
    connect(ButtonSENDCABINET, &QPushButton::clicked, this, handled([this] { OvcButtonHeader3Click(box::Cabinet); }));
    connect(ButtonATTACH, &QPushButton::clicked, this, handled([this] { ButtonATTACHClick(); }));
    connect(ButtonDISCARD, &QPushButton::clicked, this, handled([this] { ButtonDISCARDClick(); }));
    connect(CheckADDSIGN, &QCheckBox::clicked, this, [this] { CheckADDSIGNClick(); });
    for (auto [line, button] :
         {std::pair{EditTO, ButtonTO}, std::pair{EditCC, ButtonCC}, std::pair{EditBCC, ButtonBCC}})
        connect(button, &QToolButton::clicked, this, handled([this, line = line] { pickInto(line); }));
    // Ctrl with either Return or the keypad's Enter sends to Pending. The shortcut context limits
    // them to key presses whose focus is inside this panel.
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *send = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(send, &QShortcut::activated, this, handled([this] { OvcButtonHeader3Click(box::Pending); }));
    }
}

void ReplyPanel::EmptyAttachments()
{
    // The shared attachment dialog is cleared when it exists, and the caption is reset either way.
    if (F1.NEWMAIL && F1.NEWMAIL->ATTACH) F1.NEWMAIL->ATTACH->Clear();
    ButtonATTACH->setText("Attachments");
}

void ReplyPanel::SetReplySubject(const std::string &subject)
{
    LabelREPLYSUBJECT->setText(local(mail::ReplySubject(subject)));
}

void ReplyPanel::SetReplyTo(const std::string &address)
{
    // A decoded sender name may hold a comma: quoted, it stays one recipient.
    const SplitAddress sender = SplitCompoundEmail(address);
    // Quotes are stripped before re-quoting below, so a name that arrived quoted is not quoted
    // twice. Example: the name Sales, North with address x gives "Sales, North" <x>, while a name
    // equal to the address, in any letter case, leaves the address alone.
    QString name = local(sender.name).remove('"').trimmed();
    const QString email = local(sender.email);
    if (name.isEmpty() || name.compare(email, Qt::CaseInsensitive) == 0) EditTO->setText(email);
    else EditTO->setText("\"" + name + "\" <" + email + ">");
}

void ReplyPanel::pickInto(QLineEdit *line)
{
    if (F1.NEWMAIL) F1.NEWMAIL->PickInto(line);
}

bool ReplyPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only F9 in one of the three address lines is taken. Any other key or watched object goes on
    // to the base filter.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F9)
        for (QLineEdit *line : {EditTO, EditCC, EditBCC})
            if (watched == line) {
                F1.guarded([this, line] { pickInto(line); });
                // Returning true keeps F9 from reaching the line itself.
                return true;
            }
    return QWidget::eventFilter(watched, event);
}

bool ReplyPanel::useReplyAccount()
{
    Cursor &acc = *F1.DD.EMaccounts;
    // The lookup needs the account-number index. The default index goes back on before anything
    // else reads the cursor, whether or not the key was found.
    acc.setIndex(idx::accid);
    const bool found = acc.findKey({View.OpenEmailAccId});
    acc.setIndex(idx::default_);
    // When the account is not found, the first account in default order stands in, so the result
    // is false only when EMaccounts is empty.
    if (!found) acc.first();
    return !acc.isEmpty();
}

void ReplyPanel::PrepareReply()
{
    // The option is hidden and unchecked first, so an account without a NAME shows no signature
    // option left over from the previous message.
    CheckADDSIGN->hide();
    CheckADDSIGN->setChecked(false);
    Cursor &acc = *F1.DD.EMaccounts;
    if (useReplyAccount() && !acc.asString(fld::NAME).empty()) {
        CheckADDSIGN->show();
        CheckADDSIGN->setChecked(acc.asBool(fld::SIGNATURE));
    }
    // Any setting other than "NO", including an empty one, leaves quoting on.
    CheckQUOTE->setChecked(F1.DD.CONFIGread(setting::REPLYQUOTE) != "NO");
}

void ReplyPanel::HideAndReset(int width)
{
    // The width is fixed before hiding, so the panel comes back at that width when shown again.
    setFixedWidth(width);
    hide();
    ResetRE1();
    EditCC->clear();
    EditBCC->clear();
}

void ReplyPanel::ResetRE1() { Editor->ResetRE1(); }

void ReplyPanel::CheckADDSIGNClick() { Editor->RE1->setFocus(); }

bool ReplyPanel::hasInput() const
{
    // Typed text counts as input wherever the panel is.
    if (!Editor->isEmpty()) return true;
    // The file list is the compose window's too (a forward fills it): it is
    // the reply's only while the panel shows beside a message.
    TATTACH *attach = F1.NEWMAIL ? F1.NEWMAIL->ATTACH : nullptr;
    return attach && isVisible() && F1.currentPage() == TF1::PageEmailView && !attach->files().isEmpty();
}

// Example: two kept drafts plus text in the panel give 3.
int ReplyPanel::unsentReplies() const { return int(drafts_.size()) + (hasInput() ? 1 : 0); }

void ReplyPanel::KeepDraft(int64_t emrec)
{
    // A draft shown again left the kept ones, so an empty panel has none to drop.
    if (hasInput()) {
        TATTACH *attach = F1.NEWMAIL ? F1.NEWMAIL->ATTACH : nullptr;
        // Assigning to the map replaces any earlier draft for the same message. The editor's
        // content is kept as HTML, so its formatting comes back.
        drafts_[emrec] = {Editor->RE1->toHtml(), attach ? attach->files() : QStringList(), CheckADDSIGN->isChecked()};
    }
    // The panel is emptied in every case, so the next message opens on a blank reply.
    ResetRE1();
    EmptyAttachments();
}

bool ReplyPanel::RestoreDraft(int64_t emrec)
{
    auto it = drafts_.find(emrec);
    if (it == drafts_.end()) return false;
    // The draft is copied before the erase, because erasing frees the entry the iterator points
    // into.
    const Draft d = it->second;
    // The panel holds it now; closing the message keeps it again.
    drafts_.erase(it);
    Editor->RE1->setHtml(d.html);
    if (TATTACH *attach = F1.NEWMAIL ? F1.NEWMAIL->ATTACH : nullptr) {
        attach->Clear();
        // The files go straight back into the dialog's list, and the button then shows their
        // count, as it does after picking.
        for (const QString &f : d.files) attach->ListBox1->addItem(f);
        ButtonATTACH->setText(attach->CountCaption());
    }
    // The saved signature choice is applied only when PrepareReply showed the option for this
    // message's account.
    if (CheckADDSIGN->isVisibleTo(this)) CheckADDSIGN->setChecked(d.sign);
    return true;
}

void ReplyPanel::ButtonDISCARDClick()
{
    // An empty panel is discarded without asking. A declined question keeps everything and returns
    // focus to the text.
    if (hasInput() && !F1.Dialogs.question("Discard", "Discard this reply?")) {
        Editor->RE1->setFocus();
        return;
    }
    ResetRE1();
    EmptyAttachments();
    hide();
}

void ReplyPanel::ButtonATTACHClick()
{
    TATTACH *attach = F1.NEWMAIL ? F1.NEWMAIL->ATTACH : nullptr;
    if (!attach) return;
    attach->SetUp();
    centreOnScreen(*attach);
    F1.Dialogs.showModal(*attach);
    ButtonATTACH->setText(attach->CountCaption());
}

void ReplyPanel::OvcButtonHeader3Click(int box)
{
    // Without the compose window there is no assembly, and nothing happens.
    if (!F1.NEWMAIL) return;
    if (Editor->isEmpty()) {
        F1.Dialogs.message(mail::kNoMessage, UserDialogs::Icon::Error);
        Editor->RE1->setFocus();
        return;
    }
    // The account's own address goes out even when the default account
    // stands in; the stored account number stays the answered message's.
    const bool haveAccount = useReplyAccount();
    mail::Outgoing m;
    // The From address is lowercased. With no account at all it is left empty.
    m.from = haveAccount ? toStore(local(F1.DD.EMaccounts->asString(fld::FROM)).toLower()) : "";
    m.accid = View.OpenEmailAccId;
    m.to = toStore(EditTO->text());
    m.cc = toStore(EditCC->text());
    m.bcc = toStore(EditBCC->text());
    // The kept copy keeps the subject its conversation is filed by; the
    // message says "Re:".
    m.subject = toStore(local(View.OpenEmailSubject).left(TNEWMAIL::kSubjectLimit));
    m.headerSubject = mail::ReplySubject(View.OpenEmailSubject);
    mail::StoredMessage answered;
    // When the answered message cannot be read, the reply goes without In-Reply-To and without a
    // quote, even with CheckQUOTE ticked.
    if (mail::ReadStoredMessage(F1.DD, View.OpenEmrec, answered)) {
        m.inReplyTo = answered.messageId;
        if (CheckQUOTE->isChecked()) m.quote = mail::QuoteLines(answered);
    }
    m.addSignature = CheckADDSIGN->isChecked();
    m.box = box;
    const mail::SendResult r = F1.NEWMAIL->Assemble(m, *Editor->RE1->document());
    // When the assembly refuses, the reason is shown and focus goes to the line it names, else to
    // the editor, and the typed reply stays.
    if (!r.stored) {
        F1.Dialogs.message(local(r.message), UserDialogs::Icon::Error);
        QLineEdit *line = r.field == mail::Field::To    ? EditTO
                          : r.field == mail::Field::Cc  ? EditCC
                          : r.field == mail::Field::Bcc ? EditBCC
                                                        : nullptr;
        if (line) line->setFocus();
        else Editor->RE1->setFocus();
        return;
    }
    // Both record numbers are taken now, before the send and the filing run.
    const int64_t answeredRec = View.OpenEmrec, kept = r.emrec;
    // Stored: the reply is no draft any more.
    ResetRE1();
    EmptyAttachments();

    // A send that fails, or a fault during it, still files the conversation:
    // the reply is stored and waits in the Out Box. The view closes however
    // the filing ends, so the same reply cannot be sent twice by a second
    // press; a fault is told afterwards.
    std::exception_ptr fault;
    try {
        // While another mail run holds the window, DoEmailSend returns at once and the reply waits
        // in the Out Box.
        F1.DoEmailSend();
    } catch (...) {
        fault = std::current_exception();
    }
    try {
        // The last argument tells FileReply whether the answered message was opened from the In
        // Box.
        mail::FileReply(F1.DD, answeredRec, kept, box, View.OpenEmailBox == box::InBox);
        F1.DD.EMemails->first();
    } catch (...) {
        if (!fault) fault = std::current_exception();
    }
    View.DoCloseEmail();
    // Only the first fault is rethrown, and only after the view has closed.
    if (fault) std::rethrow_exception(fault);
}

}  // namespace wm

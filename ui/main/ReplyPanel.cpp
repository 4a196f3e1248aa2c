#include "ui/main/ReplyPanel.h"
#include "ui/StoreText.h"

#include "mail/Compose.h"
#include "mail/Filing.h"
#include "store/Names.h"
#include "ui/RichEditor.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/TF1.h"
#include "ui/Guard.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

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

    Editor = new RichEditor;
    lay->addWidget(Editor, 1);

    auto *options = new QHBoxLayout;
    ButtonATTACH = new QPushButton("Attachments");
    ButtonATTACH->setMinimumWidth(120);
    CheckADDSIGN = new QCheckBox("Auto add name, position and logo at bottom of email");
    options->addWidget(ButtonATTACH);
    options->addWidget(CheckADDSIGN, 1);
    lay->addLayout(options);

    auto *send = new QHBoxLayout;
    ButtonSENDPENDING = new QPushButton("SEND (and put in Pending)");
    ButtonSENDCABINET = new QPushButton("SEND (and put in Cabinet)");
    ButtonDISCARD = new QPushButton("Discard");
    for (QPushButton *b : {ButtonATTACH, ButtonSENDPENDING, ButtonSENDCABINET, ButtonDISCARD}) b->setAutoDefault(false);
    send->addWidget(ButtonSENDPENDING);
    send->addWidget(ButtonSENDCABINET);
    send->addWidget(ButtonDISCARD);
    lay->addLayout(send);

    const GuardedSlots handled(F1.edge(), this);
    connect(ButtonSENDPENDING, &QPushButton::clicked, this, handled([this] { OvcButtonHeader3Click(box::Pending); }));
    connect(ButtonSENDCABINET, &QPushButton::clicked, this, handled([this] { OvcButtonHeader3Click(box::Cabinet); }));
    connect(ButtonATTACH, &QPushButton::clicked, this, handled([this] { ButtonATTACHClick(); }));
    connect(ButtonDISCARD, &QPushButton::clicked, this, handled([this] { ButtonDISCARDClick(); }));
    connect(CheckADDSIGN, &QCheckBox::clicked, this, [this] { CheckADDSIGNClick(); });
}

void ReplyPanel::EmptyAttachments()
{
    if (F1.NEWMAIL && F1.NEWMAIL->ATTACH) F1.NEWMAIL->ATTACH->Clear();
    ButtonATTACH->setText("Attachments");
}

void ReplyPanel::SetReplySubject(const std::string &subject) { LabelREPLYSUBJECT->setText(local(subject)); }

bool ReplyPanel::useReplyAccount()
{
    Cursor &acc = *F1.DD.EMaccounts;
    acc.setIndex(idx::accid);
    const bool found = acc.findKey({View.OpenEmailAccId});
    acc.setIndex(idx::default_);
    if (!found) acc.first();
    return !acc.isEmpty();
}

void ReplyPanel::PrepareReply()
{
    CheckADDSIGN->hide();
    CheckADDSIGN->setChecked(false);
    Cursor &acc = *F1.DD.EMaccounts;
    if (useReplyAccount() && !acc.asString(fld::NAME).empty()) {
        CheckADDSIGN->show();
        CheckADDSIGN->setChecked(acc.asBool(fld::SIGNATURE));
    }
}

void ReplyPanel::HideAndReset(int width)
{
    setFixedWidth(width);
    hide();
    ResetRE1();
}

void ReplyPanel::ResetRE1() { Editor->ResetRE1(); }

void ReplyPanel::CheckADDSIGNClick() { Editor->RE1->setFocus(); }

bool ReplyPanel::hasInput() const
{
    if (!Editor->isEmpty()) return true;
    // The file list is the compose window's too: it is the reply's only while a message shows.
    TATTACH *attach = F1.NEWMAIL ? F1.NEWMAIL->ATTACH : nullptr;
    return attach && F1.currentPage() == TF1::PageEmailView && !attach->files().isEmpty();
}

int ReplyPanel::unsentReplies() const { return int(drafts_.size()) + (hasInput() ? 1 : 0); }

void ReplyPanel::KeepDraft(int64_t emrec)
{
    // A draft shown again left the kept ones, so an empty panel has none to drop.
    if (hasInput()) {
        TATTACH *attach = F1.NEWMAIL ? F1.NEWMAIL->ATTACH : nullptr;
        drafts_[emrec] = {Editor->RE1->toHtml(), attach ? attach->files() : QStringList(), CheckADDSIGN->isChecked()};
    }
    ResetRE1();
    EmptyAttachments();
}

bool ReplyPanel::RestoreDraft(int64_t emrec)
{
    auto it = drafts_.find(emrec);
    if (it == drafts_.end()) return false;
    const Draft d = it->second;
    // The panel holds it now; closing the message keeps it again.
    drafts_.erase(it);
    Editor->RE1->setHtml(d.html);
    if (TATTACH *attach = F1.NEWMAIL ? F1.NEWMAIL->ATTACH : nullptr) {
        attach->Clear();
        for (const QString &f : d.files) attach->ListBox1->addItem(f);
        ButtonATTACH->setText(attach->CountCaption());
    }
    if (CheckADDSIGN->isVisibleTo(this)) CheckADDSIGN->setChecked(d.sign);
    return true;
}

void ReplyPanel::ButtonDISCARDClick()
{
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
    m.from = haveAccount ? toStore(local(F1.DD.EMaccounts->asString(fld::FROM)).toLower()) : "";
    m.accid = View.OpenEmailAccId;
    // As the compose window's boxes would hold them.
    m.to = toStore(local(View.OpenEmailAddress).left(TNEWMAIL::kToLimit));
    m.subject = toStore(local(View.OpenEmailSubject).left(TNEWMAIL::kSubjectLimit));
    m.addSignature = CheckADDSIGN->isChecked();
    m.box = box;
    const mail::SendResult r = F1.NEWMAIL->Assemble(m, *Editor->RE1->document());
    if (!r.stored) {
        F1.Dialogs.message(local(r.message), UserDialogs::Icon::Error);
        Editor->RE1->setFocus();
        return;
    }
    const int64_t answered = View.OpenEmrec, kept = r.emrec;
    // Stored: the reply is no draft any more.
    ResetRE1();
    EmptyAttachments();

    // A send that fails, or a fault during it, still files the conversation:
    // the reply is stored and waits in the Out Box. The view closes however
    // the filing ends, so the same reply cannot be sent twice by a second
    // press; a fault is told afterwards.
    std::exception_ptr fault;
    try {
        F1.DoEmailSend();
    } catch (...) {
        fault = std::current_exception();
    }
    try {
        mail::FileReply(F1.DD, answered, kept, box, View.OpenEmailBox == box::InBox);
        F1.DD.EMemails->first();
    } catch (...) {
        if (!fault) fault = std::current_exception();
    }
    View.DoCloseEmail();
    if (fault) std::rethrow_exception(fault);
}

}  // namespace wm

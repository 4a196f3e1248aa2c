#pragma once
// The inline reply beside the open message: its subject ("Re: " once), the
// TO, CC and BCC lines (TO holding the answered sender), a formatted editor
// with the compose window's toolbar, the attachments, the signature and
// quote options and two send buttons that file the reply's kept copy in Pending or the
// Cabinet. Sending runs the compose window's assembly on the reply (the
// window itself stays untouched), sends the Out Box at once, then files the
// conversation and closes the message view. The reply answers the view's
// open message.
#include <QWidget>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace wm {

class EmailViewPage;
class RichEditor;
class TF1;

class ReplyPanel : public QWidget {
    Q_OBJECT
public:
    ReplyPanel(TF1 &f1, EmailViewPage &view, QWidget *parent = nullptr);

    // The steps of opening a message that belong to the reply, in the order
    // the message view runs them.
    // The attachment list is emptied.
    void EmptyAttachments();
    // The reply's subject: "Re: " + the opened message's.
    void SetReplySubject(const std::string &subject);
    // The TO line: the answered message's correspondent.
    void SetReplyTo(const std::string &address);
    // The signature option prepared from the reply account (the view's
    // OpenEmailAccId, else the default account); the quote option from the
    // settings.
    void PrepareReply();
    // Hidden at width pixels wide, its editor and CC and BCC lines emptied.
    void HideAndReset(int width);

    // The send buttons: box is where the reply's kept copy goes (Pending or
    // the Cabinet). An empty reply or one the assembly refuses changes
    // nothing and keeps the typed text; a send that fails still files the
    // conversation and leaves the reply in the Out Box.
    void OvcButtonHeader3Click(int box);
    // "Attachments": the attachment window; the button then shows the count.
    void ButtonATTACHClick();
    void CheckADDSIGNClick();
    void ResetRE1();

    // Drafts: a reply not yet sent is kept, text, files and signature option,
    // for the message it answers while the program runs, from CLOSE until it
    // is sent or discarded. Nothing typed goes without a question.
    // The message the panel's reply answers: the received message shown
    // last (a sent one opened from the history leaves it).
    int64_t ReplyTo = 0;
    // The panel's reply, when it holds one, becomes the draft of message
    // emrec; the panel is emptied.
    void KeepDraft(int64_t emrec);
    // Message emrec's draft back into the panel, shown; false when it has none.
    bool RestoreDraft(int64_t emrec);
    bool hasDraft(int64_t emrec) const { return drafts_.count(emrec) != 0; }
    // True when the panel holds typed text or chosen files.
    bool hasInput() const;
    // Replies written and not sent: the kept drafts and the panel's own.
    int unsentReplies() const;
    // "Discard": after "Discard this reply?" the reply goes, its draft too,
    // and the panel hides.
    void ButtonDISCARDClick();

    QLabel *LabelREPLYSUBJECT;
    QLineEdit *EditTO, *EditCC, *EditBCC;
    QToolButton *ButtonTO, *ButtonCC, *ButtonBCC;
    RichEditor *Editor;
    QPushButton *ButtonATTACH;
    QCheckBox *CheckADDSIGN;
    // Quote the answered text below the reply; set from the settings.
    QCheckBox *CheckQUOTE;
    QPushButton *ButtonSENDPENDING, *ButtonSENDCABINET, *ButtonDISCARD;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pickInto(QLineEdit *line);
    // Puts EMaccounts, on its default index, on the reply account or, when
    // that one is gone, on the default account. False when there is none.
    bool useReplyAccount();

    TF1 &F1;
    EmailViewPage &View;
    struct Draft {
        QString html;
        QStringList files;
        bool sign = false;
    };
    std::map<int64_t, Draft> drafts_;
};

}  // namespace wm

#pragma once
// Page 3 of the main window: the open message. A header with the caption
// ("EMAIL in" / "EMAIL out"), the correspondent, subject and date and the
// CLOSE, REPLY (Ctrl+R), FORWARD (Ctrl+Shift+F) and ATTACHMENTS buttons; the message itself in the viewer
// (started the first time a message opens); the inline reply's panel at the
// right, hidden until REPLY; and the history pane at the bottom, listing
// every message of the same correspondent. The viewer's menu is PopEMAIL, the
// CLOSE menu PopEMCLOSE.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTemporaryDir;

namespace wm {

class Cursor;
class CursorModel;
class DbGrid;
class HtmlView;
class ReplyPanel;
class TF1;
class TLINKSHOW;

class EmailViewPage : public QWidget {
    Q_OBJECT
public:
    explicit EmailViewPage(TF1 &f1, QWidget *parent = nullptr);
    ~EmailViewPage() override;

    // Opens message emrec on this page (the lists' double click and Enter,
    // the Found list and the to-do references). Nothing happens when no
    // stored message has this EMREC. Throws, with nothing shown, when the
    // viewer cannot be started.
    void OpenEmail(int64_t emrec);
    // Writes the page of message emrec with its images, and shows it.
    void LoadEmailHtm(int64_t emrec);
    // Starts the viewer's engine and has it lay out a small page of its own
    // (text in the pages' fonts, pictures), so that the first message opens
    // as fast as the next. viewerReady follows. Quiet when the engine cannot
    // start: opening a message tells why.
    void prepareViewer();

    // The history pane: opens it over DD.EMhist (every message of the open
    // message's correspondent, newest first) at half the page's height, or
    // collapses it again.
    void ButtonSHOWHISTClick();
    // Shows the history pane's current message, which from then on is the
    // open message: CLOSE, REPLY and ATTACHMENTS act on it. A reply being
    // written keeps its text; the panel hides for a sent message.
    void SchGrid1DblClick();
    // A link in the shown message was clicked: the link window shows where
    // it leads, with the fraud warning when its text names another address
    // or cannot be read (textKnown false).
    void HTMLViewer1HotSpotClick(const QString &src, const QString &linkText, bool textKnown = true);

    // The viewer's menu.
    void PRINT1Click();
    void CopyselectiontoClipboard1Click();
    void ReDisplay1Click();

    // REPLY: shows the reply panel at half the message area's width with the
    // cursor in its editor, or hides it again (its text stays).
    void ButtonREPLYClick();
    // FORWARD: its menu asks how the open message goes along.
    void ButtonFORWARDClick();
    // Opens the compose window on a forward of the open message: "Fwd: " +
    // its subject and either its text and files (asAttachment false) or the
    // whole message as one message/rfc822 attachment. The files wait in
    // ReposFolder's FORWARD folder while the window is open.
    void Forward(bool asAttachment);

    // CLOSE; also Esc while this page shows (TF1's key handling). An open
    // In Box message pops up the CLOSE menu (dismissing it leaves the message
    // open); any other closes at once. The list's current row plays no part.
    void ButtonCLOSEEMAILClick();
    // Leaves the view: the top bar is enabled again and the page of the
    // selected box shows, its list where it was; the viewer is cleared and
    // the page file and shown images deleted; the ranges on EMimages,
    // EMfiles and EMfilesout end.
    void DoCloseEmail();
    // The CLOSE menu: files the open In Box message in Pending or the
    // Cabinet (the conversation's older Pending messages go to the Cabinet
    // first, in the same transaction), then leaves the view. A message from
    // another box closes unchanged.
    void CloseToPending1Click();
    void CloseToCabinet1Click();

    // The open message: the one shown, from the list or the history pane;
    // what CLOSE, REPLY and ATTACHMENTS act on. Its box is the one it had
    // when shown.
    int64_t OpenEmrec = 0;
    int OpenEmailBox = 0;
    bool OpenEmailReceived = false;
    int64_t OpenEmailAccId = 0;
    std::string OpenEmailAddress;
    std::string OpenEmailSubject;
    int64_t OpenEmailBookRec = 0;

    // Joined by the features that own them; each is left alone while unset.
    // ATTACHMENTS: the attachments window of the open message.
    std::function<void(int64_t emrec, bool received)> onAttachments;
    // A message with attachments is shown; sets the attachments window's
    // ranges on it.
    std::function<void(int64_t emrec)> onAttachmentsShown;
    // "Export Embedded Images" of the viewer's menu (offered only when set).
    std::function<void()> onExportEmbeddedImages;

    // Where Print prints: empty for the system's default printer, else a PDF
    // file of that path.
    QString printTarget;

    QLabel *captionLabel() const { return OvcLabel1; }
    QLabel *addressLabel() const { return LabelADDRESS; }
    QLabel *subjectLabel() const { return LabelSUBJECT; }
    QLabel *dateLabel() const { return LabelDATE; }
    // The sender's verification and warnings; hidden when there is nothing to say.
    QLabel *trustLabel() const { return LabelTRUST; }
    QPushButton *closeButton() const { return ButtonCLOSEEMAIL; }
    QPushButton *replyButton() const { return ButtonREPLY; }
    QPushButton *forwardButton() const { return ButtonFORWARD; }
    QMenu *forwardMenu() const { return PopFORWARD; }
    QAction *forwardInlineAction() const { return ForwardInline1; }
    QAction *forwardAttachedAction() const { return ForwardAttached1; }
    QPushButton *attachmentsButton() const { return ButtonATTACHED; }
    QPushButton *historyButton() const { return ButtonSHOWHIST; }
    QWidget *historyPane() const { return PanelHIST; }
    DbGrid *historyGrid() const { return SchGrid1; }
    CursorModel *historyModel() const { return histModel_; }
    ReplyPanel *replyPanel() const { return PanelREPLY; }
    HtmlView *viewer() const { return viewer_.get(); }
    TLINKSHOW *linkWindow() const { return LINKSHOW; }
    bool historyOpen() const;

    QMenu *emailMenu() const { return PopEMAIL; }
    QMenu *closeMenu() const { return PopEMCLOSE; }
    QAction *printAction() const { return PRINT1; }
    QAction *copyAction() const { return CopyselectiontoClipboard1; }
    QAction *exportImagesAction() const { return EmbeddedImages1; }
    QAction *reDisplayAction() const { return ReDisplay1; }
    QAction *closeToPendingAction() const { return CloseToPending1; }
    QAction *closeToCabinetAction() const { return CloseToCabinet1; }

    static constexpr int kCollapsedHistory = 17;

signals:
    // The page asked for last is shown in the viewer (ok) or could not be.
    void emailShown(bool ok);
    // Print finished: empty when it printed, else why not.
    void printed(const QString &error);
    // prepareViewer is done: the engine runs (ok) or could not start.
    void viewerReady(bool ok);

private:
    void ensureViewer();
    // Puts row on message emrec (a cursor of the view's own, so no list
    // moves); false when it is not stored.
    bool findEmail(Cursor &row, int64_t emrec);
    // Makes row's message the open one: its fields, the header, the caption
    // and REPLY, the reply's subject.
    void takeEmail(Cursor &row);
    // Shows the open message's page and, when it has attachments, the
    // ATTACHMENTS button.
    void showEmail(bool attached);
    void showHeader(const std::string &address, const std::string &subject, const std::string &date,
                    const std::string &sent = {});
    // The trust line for the open message from its TRUST code.
    void showTrust(const std::string &code);
    void collapseHistory();

    TF1 &F1;
    QLabel *OvcLabel1, *LabelADDRESS, *LabelSUBJECT, *LabelDATE, *LabelTRUST;
    QPushButton *ButtonCLOSEEMAIL, *ButtonREPLY, *ButtonFORWARD, *ButtonATTACHED;
    QMenu *PopFORWARD;
    QAction *ForwardInline1, *ForwardAttached1;
    QWidget *viewerHost_;
    std::unique_ptr<HtmlView> viewer_;
    // The page prepareViewer shows, while it loads.
    std::unique_ptr<QTemporaryDir> warmFolder_;
    ReplyPanel *PanelREPLY;
    QWidget *PanelHIST;
    QPushButton *ButtonSHOWHIST;
    CursorModel *histModel_;
    DbGrid *SchGrid1;
    TLINKSHOW *LINKSHOW;
    QMenu *PopEMAIL;
    QAction *PRINT1, *CopyselectiontoClipboard1, *EmbeddedImages1, *ReDisplay1;
    QMenu *PopEMCLOSE;
    QAction *CloseToPending1, *CloseToCabinet1;
};

}  // namespace wm

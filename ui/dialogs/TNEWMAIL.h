#pragma once
// "  Create New Email": the sending account, the TO, CC and BCC lines (each a
// list of addresses), a subject, a formatted body with its toolbar, the
// attachments and the signature option.
// SEND's menu files the kept copy in Pending or the Cabinet and hands the
// window's contents to the outgoing assembly (mail/Compose), which stores the
// message; the window only gathers the input and shows what went wrong.
//
// Created once at start-up, which loads the converter library for the run.
// The inline reply sends through its assembly (Assemble) without using the
// window's boxes.
#include "mail/Compose.h"
#include "store/TDD.h"
#include "ui/UserDialogs.h"

#include <QDialog>

#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextDocument;
class QTextEdit;
class QToolButton;

namespace wm {

namespace mail {
class RtfConverter;
}

class RichEditor;
class TACCOUNTS;
class TADDRESS;
class TATTACH;

class TNEWMAIL : public QDialog {
    Q_OBJECT
public:
    // converterPath: the converter library, loaded here for the whole run.
    TNEWMAIL(TDD &dd, UserDialogs &dialogs, const std::string &converterPath, QWidget *parent = nullptr);
    ~TNEWMAIL() override;

    // A new message: the default account, nothing else filled in.
    void SetUp();
    // After SetUp: a mail link's recipients, subject and plain-text body. A
    // list too long for its line is left out rather than cut.
    void Prefill(const QString &to, const QString &subject, const QString &body, const QString &cc = {});
    // After SetUp: a forward, "Fwd: " + subject, with body as its text and
    // files (full paths) in the attachment list; the cursor goes to TO.
    void PrefillForward(const QString &subject, const QString &body, const QStringList &files);
    // The sender from the current row of EMaccounts.
    void PullAccount();
    // Empties the body and puts the toolbar back to Arial, 12, black.
    void ResetRE1();
    // Checks, assembles and stores the message; closes the window with the
    // result tag 1 once it is stored, else says why and stays open.
    void DoSend();
    // The assembly of DoSend for m with body (its formats become the RTF the
    // converter turns into HTML) and the files of ATTACH; nothing of the
    // window is read or changed. A refusal stores nothing.
    mail::SendResult Assemble(mail::Outgoing m, const QTextDocument &body);
    // The address-book entry of address, made when there is none.
    int64_t GetAddressNum(const std::string &address);

    // Handlers.
    void EditFROMButtonClick();
    void EditTOButtonClick();
    // The address book's pick added to line (TO, CC or BCC): at its end,
    // after ", " when it holds something already.
    void PickInto(QLineEdit *line);
    void ButtonATTACHClick();
    void ButtonSENDClick();
    void SendToPending1Click();
    void SendToCabinet1Click();
    void VrHyperButton2Click();  // "Cancel"
    // Cancel and Esc: when anything was typed or attached, asks "Discard
    // this message?" first; No leaves the window open with all of it kept.
    void reject() override;
    // True when the window holds anything the person would lose by leaving.
    bool hasInput() const;
    void CheckADDSIGNClick();

    enum Result { NotStored = 0, Stored = 1 };
    Result Tag = NotStored;  // Stored once DoSend stored the message
    int SendTag = 2;         // where the kept copy goes: 2 Pending, 4 Cabinet
    int64_t FromTag = 0;     // the sending account's ACCID

    // Windows created at start-up and handed to this one.
    TACCOUNTS *ACCOUNTS = nullptr;
    TADDRESS *ADDRESS = nullptr;
    TATTACH *ATTACH = nullptr;

    mail::RtfConverter &converter() const { return *converter_; }

    static constexpr int kSubjectLimit = 100;
    static constexpr int kToLimit = 100;     // one address, as the store keeps the first
    static constexpr int kListLimit = 2000;  // a whole TO, CC or BCC line

    QLineEdit *EditFROM, *EditTO, *EditCC, *EditBCC, *EditSUBJECT;
    QToolButton *ButtonFROM, *ButtonTO, *ButtonCC, *ButtonBCC;
    QPushButton *ButtonATTACH;
    // The body with its toolbar; the pointers below are its parts.
    RichEditor *Editor;
    QToolButton *ButtonBOLD, *ButtonITALIC, *ButtonUNDERLINE, *ButtonBULLET;
    QComboBox *ComboFONT, *ComboSIZE, *ComboCOLOUR;
    QTextEdit *RE1;
    QCheckBox *CheckADDSIGN;
    QPushButton *ButtonSEND, *ButtonCANCEL;
    QMenu *PopSEND;
    QAction *SendToPending1, *SendToCabinet1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TDD &DD;
    UserDialogs &Dialogs;
    std::unique_ptr<mail::RtfConverter> converter_;
};

}  // namespace wm

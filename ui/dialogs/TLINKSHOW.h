#pragma once
// "  Security Message": what a clicked link in a message would open. Links
// in mail are never followed; this window shows the target for copying by
// hand, or warns in red when the link's text names another address.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace wm {

class TLINKSHOW : public QDialog {
    Q_OBJECT
public:
    explicit TLINKSHOW(QWidget *parent = nullptr);

    // The ordinary notice; the target can be selected and copied.
    void SetUp(const QString &linkText, const QString &target);
    // The fraud warning, in red and bold; the target can be read but not
    // selected or copied.
    void SetUpPH(const QString &linkText, const QString &target);

    QLabel *messageLabel() const { return Label1; }
    QLabel *linkLabel() const { return LabelLINK; }
    // The host in both forms when they differ, and what is wrong with the
    // target; hidden when there is nothing to say.
    QLabel *hostLabel() const { return LabelHOST; }
    QLineEdit *targetMemo() const { return Memo1; }
    QWidget *targetPanel() const { return Panel1; }
    QPushButton *closeButton() const { return ButtonCLOSE; }

    static constexpr const char *kNotice =
        "Links in emails are disabled for security.  If you really want to open this link, copy the address below "
        "to the clipboard and paste it into your web browser.";
    static constexpr const char *kAlert =
        "ALERT!  The web address underlying this link is different from link.  This is usually a sign of fraud.  "
        "You are advised NOT to visit this link.";
    static constexpr const char *kTextUnknown = "(The text this link shows cannot be read.)";
    static constexpr const char *kMixedScripts =
        "Warning: this host mixes letters of different scripts, as a look-alike of another address does.";
    static constexpr const char *kCannotFollow = "This link cannot be followed: it leads to no web address.";

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void present(const QString &message, bool alert, const QString &linkText, const QString &target);

    QLabel *Label1, *LabelLINK, *LabelHOST;
    QWidget *Panel1;
    QLineEdit *Memo1;
    QWidget *buttonBar;
    QPushButton *ButtonCLOSE;
};

}  // namespace wm

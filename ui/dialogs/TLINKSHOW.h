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
    QLineEdit *targetMemo() const { return Memo1; }
    QWidget *targetPanel() const { return Panel1; }
    QPushButton *closeButton() const { return ButtonCLOSE; }

    static constexpr const char *kNotice =
        "Links in emails are disabled for security.  If you really want to open this link, copy the address below "
        "to the clipboard and paste it into your web browser.";
    static constexpr const char *kAlert =
        "ALERT!  The web address underlying this link is different from link.  This is usually a sign of fraud.  "
        "You are advised NOT to visit this link.";

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void present(const QString &message, bool alert, const QString &linkText, const QString &target);

    QLabel *Label1, *LabelLINK;
    QWidget *Panel1;
    QLineEdit *Memo1;
    QWidget *buttonBar;
    QPushButton *ButtonCLOSE;
};

}  // namespace wm

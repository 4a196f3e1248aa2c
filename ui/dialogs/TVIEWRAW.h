#pragma once
// "  Viewing Raw Email": a Pre-Sort message exactly as it was downloaded, in a
// read-only memo without word wrap, and a "Close" button. Esc closes it;
// closing empties the memo.
#include <QDialog>

#include <string_view>

class QPlainTextEdit;
class QPushButton;

namespace wm {

class TVIEWRAW : public QDialog {
    Q_OBJECT
public:
    explicit TVIEWRAW(QWidget *parent = nullptr);

    // Empties the memo and loads the raw message into it, line by line. The
    // bytes are read as UTF-8 when they are valid UTF-8, else as Latin-1, so
    // every byte shows as some character.
    void SetUp(std::string_view eml);

    QPlainTextEdit *memo() const { return Memo1; }
    QPushButton *closeButton() const { return ButtonCLOSE; }

    void done(int r) override;

private:
    QPlainTextEdit *Memo1;
    QPushButton *ButtonCLOSE;
};

}  // namespace wm

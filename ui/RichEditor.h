#pragma once
// The formatted-text editor of the compose window and of the inline reply:
// a toolbar (Bold, Italic, Underline, Bullet, font name, size and colour)
// above a rich-text body. The toolbar follows the text under the cursor and
// acts on the selection; each editor has its own updating flag, so following
// the text never triggers the toolbar's own handlers.
#include <QRgb>
#include <QWidget>

class QComboBox;
class QTextCharFormat;
class QTextDocument;
class QTextEdit;
class QToolButton;

namespace wm {

class RichEditor : public QWidget {
    Q_OBJECT
public:
    explicit RichEditor(QWidget *parent = nullptr);

    // Empties the body and puts the toolbar back to Arial, 12, black.
    void ResetRE1();
    // The body's content replaced by a copy of doc's, formats and lists
    // included.
    void setContent(const QTextDocument &doc);
    bool isEmpty() const;

    // Handlers.
    void RE1SelectionChange();
    void ButtonBOLDClick();
    void ButtonITALICClick();
    void ButtonUNDERLINEClick();
    void ButtonBULLETClick();
    void ComboFONTChange();
    void ComboSIZEChange();
    void ComboCOLOURChange();

    // The toolbar follows the text; its handlers wait meanwhile.
    bool UpdatingToolbar = false;

    // The sixteen colours of the colour list, in its order.
    static const QRgb kColours[16];

    QToolButton *ButtonBOLD, *ButtonITALIC, *ButtonUNDERLINE, *ButtonBULLET;
    QComboBox *ComboFONT, *ComboSIZE, *ComboCOLOUR;
    QTextEdit *RE1;

private:
    void toggleStyle(QToolButton *button, void (*apply)(QTextCharFormat &, bool));
};

}  // namespace wm

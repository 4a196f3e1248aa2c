#pragma once
// Everything that asks the user something goes through this interface. The
// program uses the Qt implementation; tests install a scripted one, so no test
// ever blocks in a real modal loop.
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace wm {

class UserDialogs {
public:
    enum class Icon { None, Information, Warning, Error };
    virtual ~UserDialogs() = default;

    // A plain message box with an OK button.
    virtual void message(const QString &text, Icon icon = Icon::None) = 0;
    // A question with OK and Cancel, Cancel the default; true only for OK.
    virtual bool question(const QString &caption, const QString &text) = 0;
    // The same question in a warning box.
    virtual bool warningQuestion(const QString &caption, const QString &text) { return question(caption, text); }
    // File dialogs; an empty result means cancelled.
    virtual QString saveFile(const QString &title, const QString &folder, const QString &fileName,
                             const QString &filter) = 0;
    virtual QString openFile(const QString &title, const QString &folder, const QString &filter) = 0;
    // A read-only list of lines under a caption (failure reports).
    virtual void showList(const QString &caption, const QStringList &lines) = 0;
    // The same list with a question under it and a button for each choice
    // besides "Leave it": the index of the choice taken, -1 for none.
    virtual int showListChoice(const QString &caption, const QStringList &lines, const QString &question,
                               const QStringList &choices)
    {
        (void)question, (void)choices;
        showList(caption, lines);
        return -1;
    }
    // Shows a window modally; returns the dialog's result code.
    virtual int showModal(QDialog &dialog) = 0;
};

// The real thing, on Qt's message boxes and file dialogs.
class QtUserDialogs : public UserDialogs {
public:
    explicit QtUserDialogs(QWidget *parent = nullptr) : parent_(parent) {}
    void setParent(QWidget *parent) { parent_ = parent; }
    void message(const QString &text, Icon icon) override;
    bool question(const QString &caption, const QString &text) override;
    bool warningQuestion(const QString &caption, const QString &text) override;
    QString saveFile(const QString &title, const QString &folder, const QString &fileName,
                     const QString &filter) override;
    QString openFile(const QString &title, const QString &folder, const QString &filter) override;
    void showList(const QString &caption, const QStringList &lines) override;
    int showListChoice(const QString &caption, const QStringList &lines, const QString &question,
                       const QStringList &choices) override;
    int showModal(QDialog &dialog) override;

private:
    QWidget *parent_;
};

// Centres a window on its screen: left = (screen width - window width) / 2,
// top likewise, each truncated.
void centreOnScreen(QWidget &w);

}  // namespace wm

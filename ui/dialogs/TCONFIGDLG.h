#pragma once
// The settings dialog: a two-column property grid of 21 items (headings,
// texts and lists) over the Config settings, with "SAVE" and "Cancel".
#include "store/TDD.h"
#include "ui/UserDialogs.h"

#include <QDialog>
#include <QString>

class QTableWidget;
class QPushButton;

namespace wm {

class TCONFIGDLG : public QDialog {
    Q_OBJECT
public:
    enum ItemKind { Heading, Text, List };
    static constexpr int kItemCount = 21;
    static constexpr int kPasswordItem = 1;
    static constexpr int kFirstCategoryItem = 9;
    static constexpr int kLastCategoryItem = 18;
    static constexpr int kQuoteItem = 20;
    // Shown in the password item while a password is set; the stored value
    // itself is never shown.
    static constexpr const char *kPasswordMask = "********";

    TCONFIGDLG(TDD &dd, UserDialogs &dialogs, QWidget *parent = nullptr);

    void SetUp();
    void ButtonSAVEClick();
    void ButtonCANCELClick();

    enum Result { NotSaved = 0, Saved = 1 };
    Result Tag = NotSaved;

    static QString itemCaption(int index);
    static ItemKind itemKind(int index);
    static QStringList itemList(int index);
    // The item's shown value.
    QString itemValue(int index) const;
    // Sets an item as if the user typed or picked value.
    void setItemValue(int index, const QString &value);
    // The editor of a text or list item (null for headings).
    QWidget *itemEditor(int index) const;

    QTableWidget *OvcPropertyGrid1;
    QPushButton *ButtonSAVE, *ButtonCANCEL;

private:
    TDD &DD;
    UserDialogs &Dialogs;
    bool passwordSet_ = false;
};

}  // namespace wm

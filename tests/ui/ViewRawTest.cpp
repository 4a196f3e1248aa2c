// The raw message window.
#include "QtApp.h"

#include "ui/dialogs/TVIEWRAW.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using wm::TVIEWRAW;

TEST(ViewRaw, ShowsEachLineAsDownloadedAndEmptiesOnClose)
{
    // Each row pairs the bytes given to SetUp with the text the memo must show: CR LF becomes a
    // line break with the last one dropped, UTF-8 is decoded, other 8-bit bytes show as Latin-1,
    // and encoded words stay encoded.
    struct Row {
        const char *name;
        std::string eml;
        QString shown;
    } rows[] = {
        {"CR LF lines", "From: a@b.c\r\nSubject: hi\r\n\r\nbody\r\n", "From: a@b.c\nSubject: hi\n\nbody"},
        {"UTF-8 text", "Subject: K\xC3\xB6ln\r\n", QString::fromUtf8("Subject: K\xC3\xB6ln")},
        {"8-bit bytes that are not UTF-8 still show", "Subject: K\xF6ln\r\n", QString::fromLatin1("Subject: K\xF6ln")},
        {"an encoded word stays encoded", "Subject: =?UTF-8?B?SMOp?=\r\n", "Subject: =?UTF-8?B?SMOp?="},
    };
    wm::test::ensureQtApp();
    // One window serves all rows, so each SetUp must replace the text shown before, not add to it.
    TVIEWRAW w;
    EXPECT_EQ(w.windowTitle(), "  Viewing Raw Email");
    EXPECT_EQ(w.memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(w.memo()->isReadOnly());
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        w.SetUp(r.eml);
        EXPECT_EQ(w.memo()->toPlainText(), r.shown);
    }
    w.show();
    // Esc must both hide the window and empty the memo.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.memo()->toPlainText().isEmpty());

    // Filled again so that closing through the Close button is checked for emptying too.
    w.SetUp("x\r\n");
    w.show();
    w.closeButton()->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.memo()->toPlainText().isEmpty());
}

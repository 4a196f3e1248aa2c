// The folder a file dialog starts in.
#include "ui/StartFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

namespace wm::test {

TEST(StartFolderTest, RememberedWhileItExistsElseHome)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString there = tmp.path() + "/kept";
    ASSERT_TRUE(QDir().mkpath(there));
    // A plain file, so one row can check that a path naming a file and not a folder falls back to
    // the home folder.
    std::ofstream((tmp.path() + "/file.txt").toStdString()) << "x";
    const QString home = QDir::homePath();
    // Each row pairs the remembered path given to startFolder with the folder it must return: an
    // existing folder comes back without its trailing separator, and anything empty, gone,
    // relative, a file or "c:\\" gives the home folder.
    struct Row {
        const char *what;
        QString remembered, expected;
    } rows[] = {
        {"nothing remembered", "", home},
        {"a folder that exists", there, there},
        {"the same with a trailing separator", there + "/", there},
        {"a folder that has gone", tmp.path() + "/gone", home},
        {"the old start folder", "c:\\", home},
        {"a file, not a folder", tmp.path() + "/file.txt", home},
        {"a relative path", ".", home},
    };
    for (const auto &r : rows) EXPECT_EQ(startFolder(r.remembered), r.expected) << r.what;
}

}  // namespace wm::test

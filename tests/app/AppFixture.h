#pragma once
#include "app/Program.h"
#include "../support/TempDir.h"
#include "calendar/Calendar.h"
#include "support/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace wm::test {

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path();
        cal::installProgramStores(folder);
        options.programFolder = QString::fromStdString(folder);
        options.converterLibrary = WM_BINARY_DIR "/bin/librhconv.so";
        static int n = 0;
        options.instanceName = QString("WendriskMailTest-%1-%2").arg(getpid()).arg(++n);
        // The engine starts when a test opens a message (or asks for it).
        options.prepareViewer = false;
    }
    void TearDown() override { program.reset(); }
    Program &start(Program::Start expected = Program::Start::Run)
    {
        program = std::make_unique<Program>(options, dialogs);
        EXPECT_EQ(program->start(), expected);
        return *program;
    }
    // Starts the program and shows its main window, active, as a person sees it.
    void startShown()
    {
        Program &p = start();
        f1 = p.F1.get();
        dd = p.DD.get();
        p.showMain();
        f1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f1));
    }
    // Writes a setting straight into the store, before the program starts.
    void setConfig(const std::string &name, const std::string &value)
    {
        TDD dd(folder);
        dd.openStore();
        ASSERT_TRUE(dd.Config->findKey({name}));
        dd.Config->edit();
        dd.Config->setField("Value", value);
        dd.Config->post();
    }

    TempDir dir;  // gone after TearDown, once the program has closed
    std::string folder;
    ProgramOptions options;
    ScriptedDialogs dialogs;
    std::unique_ptr<Program> program;
    TF1 *f1 = nullptr;
    TDD *dd = nullptr;
};

}  // namespace wm::test

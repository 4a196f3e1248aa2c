#pragma once
// A new store in a temporary program folder for each test.
#include "../support/TempDir.h"
#include "store/Installer.h"
#include "store/TDD.h"

#include <gtest/gtest.h>
#include <string>

namespace wm::test {

// The store tests' name for the shared temporary folder.
using TempFolder = TempDir;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installStore(dir.path());
        dd = std::make_unique<TDD>(dir.path());
        dd->openStore();
    }
    TempFolder dir;
    std::unique_ptr<TDD> dd;
};

}  // namespace wm::test

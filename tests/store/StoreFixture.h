#pragma once
// A new store in a temporary program folder for each test.
#include "store/Installer.h"
#include "store/TDD.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace wm::test {

class TempFolder {
public:
    TempFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wmtest-XXXXXX").string();
        char *p = mkdtemp(tmpl.data());
        if (!p) throw std::runtime_error("mkdtemp failed");
        path_ = p;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &s) const { return path_ + "/" + s; }

private:
    std::string path_;
};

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

#pragma once
// Window tests against the private Dovecot and Postfix on loopback, on a store
// set up as the try mode sets one up: its account for those servers, its one
// correspondent in the address book, and the servers' CA trusted through the
// certs folder beside the program.
#include "../net/MailServers.h"
#include "AppFixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace wm::test {

class TryStoreTest : public AppTest {
protected:
    static inline net::test::MailServers *servers = nullptr;
    static void SetUpTestSuite() { servers = new net::test::MailServers; }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }

    void SetUp() override
    {
        if (!servers->ok()) {
            if (net::test::MailServers::required()) FAIL() << servers->why();
            GTEST_SKIP() << servers->why();
        }
        AppTest::SetUp();
        const std::string setup = "'" + std::string(WM_BINARY_DIR) + "/bin/wm-try-setup' '" + folder + "' '" +
                                  servers->folder() + "/servers.env' >/dev/null";
        ASSERT_EQ(std::system(setup.c_str()), 0);
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(folder) / "certs");
        fs::copy_file((*servers)["CERTS"] + "/ca.pem", fs::path(folder) / "certs" / "ca.pem");
    }
};

}  // namespace wm::test

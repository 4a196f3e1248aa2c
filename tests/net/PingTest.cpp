// PingOK: a TCP connection to the account's POP3 port stands for the echo.
#include "FakeServer.h"
#include "net/PingOK.h"

#include <gtest/gtest.h>

using wm::net::PingOK;
using wm::net::test::FakeServer;

TEST(Ping, AnswersOnlyWhenTheHostTakesTheConnection)
{
    std::string port;
    {
        FakeServer server({"CLOSE"});
        port = server.port();
        EXPECT_TRUE(PingOK("127.0.0.1", port));
        EXPECT_TRUE(PingOK("localhost", port));
        EXPECT_EQ(server.finish(), "");
    }
    EXPECT_FALSE(PingOK("127.0.0.1", port));  // nobody listens there any more
    EXPECT_FALSE(PingOK("", "110"));
    EXPECT_FALSE(PingOK("127.0.0.1", "not a port"));
}

// The progress link between a mail operation and its caller.
#include "RecordingProgress.h"
#include "../net/FakeServer.h"
#include "mail/Progress.h"
#include "net/NetError.h"
#include "net/TPOP3Send.h"

#include <gtest/gtest.h>

using wm::mail::HeartbeatLink;
using wm::mail::test::RecordingProgress;
using wm::net::TPOP3Send;
using wm::net::test::FakeServer;

namespace {

void point(TPOP3Send &pop, const FakeServer &server)
{
    pop.TargetHost = "127.0.0.1";
    pop.TargetPort = server.port();
    pop.UserName = "u";
    pop.Password = "p";
    // Far longer than the test may take: only a stop ends the wait early.
    pop.Timeout = 60000;
}

}  // namespace

TEST(Progress, StopEndsAWaitingSessionAtTheNextHeartbeat)
{
    // The server greets, takes USER and then says nothing.
    FakeServer server({"S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nSLEEP 1500\nEOF"});
    TPOP3Send pop;
    point(pop, server);
    RecordingProgress progress(3);
    {
        HeartbeatLink link(pop.Sock(), progress, 20);
        EXPECT_FALSE(pop.OpenMailbox());
    }
    // Stopped at the third beat, not by the session's own time limit.
    EXPECT_EQ(progress.beats, 3);
    EXPECT_EQ(pop.Sock().lastError(), wm::net::NetTimedOut);
    EXPECT_FALSE(pop.Sock().isOpen());
    EXPECT_EQ(server.finish(), "");
}

TEST(Progress, HeartbeatsWithoutStopLeaveTheSessionAlone)
{
    FakeServer server({"S: +OK ready\nC: CAPA\nSLEEP 150\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: +OK in\n"
                       "C: QUIT\nS: +OK bye\nEOF"});
    TPOP3Send pop;
    point(pop, server);
    RecordingProgress progress;
    {
        HeartbeatLink link(pop.Sock(), progress, 20);
        EXPECT_TRUE(pop.OpenMailbox());
        EXPECT_TRUE(pop.CloseMailbox());
    }
    EXPECT_GT(progress.beats, 0);
    EXPECT_EQ(server.finish(), "");
}

TEST(Progress, LinkRestoresTheTransportsOwnHeartbeat)
{
    TPOP3Send pop;
    int own = 0;
    pop.Sock().HeartbeatRate = 700;
    pop.Sock().OnHeartbeat = [&] { ++own; };
    RecordingProgress progress;
    {
        HeartbeatLink link(pop.Sock(), progress, 20);
        EXPECT_EQ(pop.Sock().HeartbeatRate, 20);
        pop.Sock().OnHeartbeat();
        EXPECT_EQ(progress.beats, 1);
        EXPECT_EQ(own, 0);
    }
    EXPECT_EQ(pop.Sock().HeartbeatRate, 700);
    pop.Sock().OnHeartbeat();
    EXPECT_EQ(own, 1);
}

// TcpTransport's line reader: every line-end form, whole and in pieces.
#include "FakeServer.h"
#include "net/NetError.h"
#include "net/TcpTransport.h"

#include <gtest/gtest.h>

using namespace wm::net;
using wm::net::test::FakeServer;

namespace {

// The server sends the bytes in the given pieces, a short pause between them.
std::vector<std::string> readAll(const std::vector<std::string> &pieces, size_t expected)
{
    // Each piece becomes its own script step followed by a 20 ms pause. Split byte by byte, a CR
    // LF pair therefore arrives as a CR, a pause, then an LF, and the reader must still see a
    // single line end.
    std::string script;
    for (const auto &p : pieces) script += "R: " + p + "\nSLEEP 20\n";
    FakeServer server({script});
    TcpTransport t;
    EXPECT_TRUE(t.connect("127.0.0.1", server.port(), ""));
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < expected && t.readLine(line, 2000)) lines.push_back(line);
    EXPECT_EQ(server.finish(), "");
    return lines;
}

// Splits escaped text into pieces of n characters, keeping escapes whole.
std::vector<std::string> split(const std::string &text, size_t n)
{
    // It starts with one empty piece so the first character has a place to go. Empty text gives
    // one empty piece, not none.
    std::vector<std::string> pieces(1);
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A new piece opens only when another character is waiting, so the result never ends with
        // an empty piece. For example, "a\\nb" with n = 1 gives "a", "\\n", "b".
        if (chars == n) {
            pieces.emplace_back();
            chars = 0;
        }
        pieces.back() += text[i];
        // The escaped letter is appended together with its backslash and counted once, so a split
        // never separates the backslash from its r or n.
        if (text[i] == '\\') pieces.back() += text[++i];
        ++chars;
    }
    return pieces;
}

}  // namespace

TEST(Transport, LineEndsWholeAndInPieces)
{
    // Only a CR directly followed by LF is one line end. LF then CR is two ends, so
    // "one\\n\\rtwo\\n" reads as "one", "", "two".
    struct Row {
        const char *name, *bytes;  // \r and \n escaped for the script
        std::vector<std::string> lines;
    } rows[] = {
        {"CR LF", "one\\r\\ntwo\\r\\n", {"one", "two"}},
        {"lone LF", "one\\ntwo\\n", {"one", "two"}},
        {"lone CR", "one\\rtwo\\r", {"one", "two"}},
        {"CR then CR LF is an empty line", "one\\r\\r\\ntwo\\r\\n", {"one", "", "two"}},
        {"LF CR is two ends", "one\\n\\rtwo\\n", {"one", "", "two"}},
        {"empty lines", "\\r\\n\\n\\r\\nx\\n", {"", "", "", "x"}},
    };
    for (const auto &r : rows) {
        // This puts the row's name into every failure message from the two checks below.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(readAll({r.bytes}, r.lines.size()), r.lines) << "whole";
        EXPECT_EQ(readAll(split(r.bytes, 1), r.lines.size()), r.lines) << "byte by byte";
    }
}

TEST(Transport, LimitsAndErrors)
{
    {
        // Fifty x's with no line end, against a limit of 20: readLine must fail on length alone.
        // The SLEEP keeps the connection open, so the failure cannot come from the connection
        // closing.
        FakeServer server({"R: " + std::string(50, 'x') + "\nSLEEP 300"});
        TcpTransport t;
        t.MaxLineLength = 20;
        ASSERT_TRUE(t.connect("127.0.0.1", server.port(), ""));
        std::string line;
        EXPECT_FALSE(t.readLine(line, 2000));
        EXPECT_EQ(t.lastError(), NetLineTooLong);
        EXPECT_EQ(server.finish(), "");
    }
    {
        FakeServer server({"S: last\nCLOSE"});
        TcpTransport t;
        ASSERT_TRUE(t.connect("127.0.0.1", server.port(), ""));
        std::string line;
        EXPECT_TRUE(t.readLine(line, 2000));
        EXPECT_EQ(line, "last");
        // The line sent before the server closed is still returned. Only the read after it fails,
        // and it reports NetClosed.
        EXPECT_FALSE(t.readLine(line, 2000));
        EXPECT_EQ(t.lastError(), NetClosed);
        EXPECT_EQ(server.finish(), "");
    }
    // On a transport that was never connected, reading, sending and starting TLS all fail, and the
    // read reports NetNotConnected.
    TcpTransport t;
    std::string line;
    EXPECT_FALSE(t.readLine(line, 100));
    EXPECT_EQ(t.lastError(), NetNotConnected);
    EXPECT_FALSE(t.sendAll("x", 100));
    EXPECT_FALSE(t.startTls("localhost"));
    EXPECT_FALSE(t.connect("127.0.0.1", "1", "192.0.2.1"));  // an address this machine does not have
    EXPECT_EQ(t.lastError(), NetUnreachable);
}

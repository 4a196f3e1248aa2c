// Messages made by an independent producer (Python's email package) read by
// our reader give the parts, names and decoded bytes Python's own parser gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mime/HeaderText.h"
#include "mime/IpMessage.h"
#include "text/Ascii.h"

using namespace wm::mime;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Line ends as LF, no trailing line ends: the CR LF before a delimiter belongs
// to the delimiter for Python, to the body for our reader.
std::string normalText(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void leaves(const TIpMimeEntity &e, std::vector<const TIpMimeEntity *> &out)
{
    if (e.SubParts.Count() == 0) {
        out.push_back(&e);
        return;
    }
    for (int i = 0; i < e.SubParts.Count(); ++i) leaves(*e.SubParts[i], out);
}

TEST(PythonCorpus, ReaderAgreesWithPythonsParser)
{
    fs::path dir = fs::path(WM_BINARY_DIR) / "mime-python-corpus";
    fs::remove_all(dir);
    std::string cmd =
        std::string(WM_PYTHON3) + " " + WM_SOURCE_DIR + "/tests/mime/python_corpus.py '" + dir.string() + "' 60";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    int messages = 0;
    for (int i = 0; fs::exists(dir / (std::to_string(1000 + i).substr(1) + ".eml")); ++i) {
        const std::string stem = std::to_string(1000 + i).substr(1);
        TIpMessage m;
        m.LoadRawMessage(readAll(dir / (stem + ".eml")));
        std::vector<const TIpMimeEntity *> ours;
        leaves(m, ours);
        std::istringstream parts(readAll(dir / (stem + ".parts")));
        std::string line;
        size_t k = 0;
        for (; std::getline(parts, line); ++k) {
            std::string type = line.substr(0, line.find('\t'));
            std::string rest = line.substr(type.size() + 1);
            std::string name = rest.substr(0, rest.find('\t'));
            std::string payload = rest.substr(name.size() + 1);
            ASSERT_LT(k, ours.size()) << stem;
            const TIpMimeEntity &e = *ours[k];
            const std::string where = stem + " part " + std::to_string(k);
            EXPECT_EQ(wm::lowerAscii(e.MainType + "/" + e.SubType), type) << where;
            bool ascii = true;
            for (unsigned char c : name) ascii = ascii && c < 128;
            // Non-ASCII names come as RFC 2231 parameters.
            if (ascii) {
                EXPECT_EQ(DecodeEncodedWords(e.DispositionFileName, Utf8), name) << where;
            } else {
                EXPECT_EQ(e.FileName(Utf8), name) << where;
            }
            if (payload == "-") continue;
            std::string want = readAll(dir / payload);
            std::string got = e.DecodedBody();
            if (e.MainType == "text") {
                EXPECT_EQ(normalText(got), normalText(want)) << where;
            } else {
                EXPECT_EQ(got, want) << where;
            }
        }
        EXPECT_EQ(k, ours.size()) << stem;
        ++messages;
    }
    EXPECT_EQ(messages, 60);
    fs::remove_all(dir);
}

}  // namespace

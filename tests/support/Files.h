#pragma once
// A whole file as bytes, for checking what the program wrote; empty when it
// cannot be read.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace wm::test {

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace wm::test

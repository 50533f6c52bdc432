#pragma once
// Reading a file back whole, as the tests check what was written.

#include <fstream>
#include <iterator>
#include <string>

namespace Vestrane {
namespace Test {

// The bytes of `path`; empty when it cannot be opened.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Test
} // namespace Vestrane

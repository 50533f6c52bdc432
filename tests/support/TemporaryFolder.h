#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test ends.

#include <string>

namespace Vestrane {
namespace Test {

class TemporaryFolder {
public:
    // The folder is named `prefix` plus six random characters.
    explicit TemporaryFolder(const char* prefix = "vestrane");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace Test
} // namespace Vestrane

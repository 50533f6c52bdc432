#pragma once
// A temporary folder that a death test's child process (which runs the test
// again from its start) finds instead of making its own: the parent makes the
// folder and names it in an environment variable the child inherits.

#include <cstdlib>
#include <memory>
#include <string>

#include "support/TemporaryFolder.h"

namespace SourceTest {

class ChildVisibleFolder {
public:
    explicit ChildVisibleFolder(const char* variable) : m_variable(variable) {
        if (const char* inherited = std::getenv(variable)) {
            m_path = inherited;
        } else {
            m_owned = std::make_unique<Vestrane::Test::TemporaryFolder>("corvana");
            m_path = m_owned->path();
            setenv(variable, m_path.c_str(), 1);
        }
    }
    ~ChildVisibleFolder() {
        if (m_owned)
            unsetenv(m_variable);
    }
    ChildVisibleFolder(const ChildVisibleFolder&) = delete;
    ChildVisibleFolder& operator=(const ChildVisibleFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    const char* m_variable;
    std::string m_path;
    std::unique_ptr<Vestrane::Test::TemporaryFolder> m_owned;
};

} // namespace SourceTest

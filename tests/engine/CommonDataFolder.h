#pragma once
// A temporary folder that is the common application data folder
// (VESTRANE_COMMON_APPDATA) for as long as it lives: where the agent client
// and the stand-in agent look for "Ornhall/Agent". The variable's earlier
// value comes back when it ends, also when the test ended early.

#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <string>

namespace Vestrane {
namespace Test {

class CommonDataFolder {
public:
    explicit CommonDataFolder(const char* prefix = "agent-data") : m_folder(prefix) {
        const char* old = getenv(k_Variable);
        m_hadOld = old != nullptr;
        if (old != nullptr)
            m_oldValue = old;
        setenv(k_Variable, m_folder.path().c_str(), 1);
    }
    ~CommonDataFolder() {
        if (m_hadOld)
            setenv(k_Variable, m_oldValue.c_str(), 1);
        else
            unsetenv(k_Variable);
    }
    CommonDataFolder(const CommonDataFolder&) = delete;
    CommonDataFolder& operator=(const CommonDataFolder&) = delete;

    const std::string& path() const { return m_folder.path(); }
    std::string operator/(const std::string& name) const { return m_folder / name; }

private:
    static constexpr const char* k_Variable = "VESTRANE_COMMON_APPDATA";

    TemporaryFolder m_folder;
    bool m_hadOld = false;
    std::string m_oldValue;
};

} // namespace Test
} // namespace Vestrane

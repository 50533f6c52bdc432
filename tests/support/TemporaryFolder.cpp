#include "support/TemporaryFolder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace Vestrane {
namespace Test {

TemporaryFolder::TemporaryFolder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    m_path = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(&m_path[0]) == nullptr)
        ADD_FAILURE() << "cannot make a temporary folder from " << m_path;
}

TemporaryFolder::~TemporaryFolder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Give back the owner's bits first, so that nothing a test made
    // read-only survives; links are left as they are, never followed.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

} // namespace Test
} // namespace Vestrane

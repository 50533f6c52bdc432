// A program module that depends on the HTTP client and lets go of it after the
// client's static objects are gone: the client is stopped by the module
// registry once its last user has shut down, never by a static destructor, and
// its state is still there when that happens.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(URLExitDeathTest, UserReleasingTheClientAfterItsStaticObjectsExitsCleanly)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // A copy in a folder of the test's own: an assertion's log goes next to
    // the program.
    Vestrane::Test::TemporaryFolder folder("vestrane-url-exit");
    const std::string program = folder / "url_user_at_exit";
    fs::copy_file(std::string(VESTRANE_TEST_PROGRAMS) + "/url_user_at_exit", program);
    fs::permissions(program, fs::perms::owner_all);

    // The user shuts down first; the client then stops, completing what still
    // runs as failed, and refuses what is asked of it afterwards.
    struct Case {
        const char* mode;
        const char* expected;  // standard error, in order
    };
    const Case kCases[] = {
        {"idle", "^user shut down\ndownload after the stop refused\n$"},
        {"finished", "^completed with 2\nuser shut down\ndownload after the stop refused\n$"},
        {"running", "^user shut down\ncompleted with 1\ndownload after the stop refused\n$"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EXIT(
            {
                execl(program.c_str(), program.c_str(), c.mode, static_cast<char*>(nullptr));
                std::_Exit(99);
            },
            testing::ExitedWithCode(0), c.expected);
    }
}

} // namespace

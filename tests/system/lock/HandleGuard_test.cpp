#include "system/lock/HandleGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using Vestrane::Lock::HandleGuard;

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(HandleGuard, ClosesAtScopeExitUnlessReleasedOrInvalid) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    {
        HandleGuard closeRead(fds[0]);
        HandleGuard keepWrite(fds[1]);
        EXPECT_EQ(fds[1], keepWrite.Release());
        EXPECT_EQ(HandleGuard::kInvalid, keepWrite.Get());
        HandleGuard invalid(HandleGuard::kInvalid);
    }
    EXPECT_FALSE(IsOpen(fds[0]));
    EXPECT_TRUE(IsOpen(fds[1]));
    close(fds[1]);
}

} // namespace

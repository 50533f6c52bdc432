// The canonical-path cache and the open-stream tracker.
#include <string>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "system/file/FileStack.h"
#include "system/file/Inode.h"

using namespace Vestrane;
using FileTest::TempFolder;

namespace {

TEST(Inode, EverySpellingOfOneFileGivesOneText) {
    TempFolder folder;
    char before[1024];
    ASSERT_TRUE(File::GetWorkingDirectory(before, sizeof before));
    ASSERT_TRUE(File::SetWorkingDirectory(folder.path().c_str()));
    char here[1024];
    ASSERT_TRUE(File::GetWorkingDirectory(here, sizeof here));
    const std::string expected = FileTest::Backslashed(std::string(here) + "/d/f.txt");

    size_t sizeBefore = Inode::GetCacheSize();
    const std::string kSpellings[] = {"d/f.txt", "d\\f.txt", "./d/f.txt", std::string(here) + "/d/f.txt",
                                      "d/../d/f.txt"};
    for (const std::string& spelling : kSpellings) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(Inode::GetCanonicalPath(spelling.c_str()).c_str(), expected);
        // Asked again, the cached text comes back.
        EXPECT_EQ(Inode::GetCanonicalPath(spelling.c_str()).c_str(), expected);
    }
    EXPECT_EQ(Inode::GetCacheSize(), sizeBefore + 5);
    // Names differing in case are different files here.
    EXPECT_EQ(Inode::GetCanonicalPath("D/f.txt").c_str(),
              FileTest::Backslashed(std::string(here) + "/D/f.txt"));
    // Resolved at first use: a later change of folder keeps the first answer.
    ASSERT_TRUE(File::SetWorkingDirectory(before));
    EXPECT_EQ(Inode::GetCanonicalPath("d/f.txt").c_str(), expected);
}

TEST(Inode, APathThatCannotBeMadeAbsoluteGivesNothingAndIsNotStored) {
    const std::string kFailing[] = {std::string("/") + std::string(300, 'x'), ""};
    for (const std::string& path : kFailing) {
        SCOPED_TRACE(path.size());
        size_t sizeBefore = Inode::GetCacheSize();
        EXPECT_TRUE(Inode::GetCanonicalPath(path.c_str()).empty());
        EXPECT_EQ(Inode::GetCacheSize(), sizeBefore);
    }
    EXPECT_TRUE(Inode::GetCanonicalPath(nullptr).empty());
    // 259 bytes still fit the 260-byte buffer.
    std::string longest = "/" + std::string(258, 'y');
    EXPECT_EQ(Inode::GetCanonicalPath(longest.c_str()).size(), 259u);
}

TEST(FileStreamTracker, TrackingTwiceAndUntrackingUnknownRecordsFail) {
    alignas(File::StreamRecord) char storage[2][sizeof(File::StreamRecord) + 8] = {};
    File::StreamRecord* a = reinterpret_cast<File::StreamRecord*>(storage[0]);
    File::StreamRecord* b = reinterpret_cast<File::StreamRecord*>(storage[1]);
    EXPECT_TRUE(File::TrackStream(a));
    EXPECT_FALSE(File::TrackStream(a));
    EXPECT_FALSE(File::UntrackStream(b));
    EXPECT_TRUE(File::UntrackStream(a));
    EXPECT_FALSE(File::UntrackStream(a));
}

TEST(FileStreamTracker, OpenStreamsAreTrackedUntilClosed) {
    TempFolder folder;
    File::StreamRecord* file = nullptr;
    ASSERT_TRUE(File::Open((folder / "f").c_str(), File::Mode::write, &file));
    // Already tracked by the open.
    EXPECT_FALSE(File::TrackStream(file));
    EXPECT_TRUE(File::Close(file));
    FileTest::ChildResult child = FileTest::RunInChild([&] {
        File::StreamRecord* kept = nullptr;
        if (!File::Open((folder / "f").c_str(), File::Mode::read, &kept))
            return 2;
        return File::ReportLeakedStreams() ? 1 : 0;
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_NE(child.errorOutput.find("pathname=\"" + FileTest::Backslashed(folder / "f") + "\"}"),
              std::string::npos);
}

} // namespace

#include "system/string/Path.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Path = Vestrane::Path;

namespace {

TEST(PathJoin, SeparatorsFollowTheFirstOne) {
    struct Case {
        const char* directory;
        const char* name;
        int bufMax;
        const char* expected;
    };
    const Case kCases[] = {
        {"C:/Games", "\\data\\file.kpt", 260, "C:/Games/data/file.kpt"},
        {"C:\\Games\\", "a/b", 260, "C:\\Games\\a\\b"},
        {"", "/x\\y", 260, "x\\y"},
        {nullptr, "//a/b", 260, "a/b"},
        {"dir", "", 260, "dir\\"},
        {"dir", nullptr, 260, "dir\\"},
        {"a/b\\c", "d\\e", 260, "a/b/c/d/e"},
        {"dir/", "file", 8, "dir/fil"},  // the name is cut at the buffer's end
        {"games", "../up", 260, "games\\..\\up"},  // text only: ".." is kept
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.directory ? c.directory : "(null)") << " + "
                                        << (c.name ? c.name : "(null)"));
        char buffer[260];
        EXPECT_EQ(buffer, Path::Join(buffer, c.bufMax, c.directory, c.name));
        EXPECT_STREQ(c.expected, buffer);
    }
    EXPECT_EQ(nullptr, Path::Join(nullptr, 10, "a", "b"));
}

TEST(PathAddTrailingSeparator, Cases) {
    struct Case {
        const char* path;
        char separator;
        const char* expected;
    };
    const Case kCases[] = {
        {"dir/", '\\', "dir\\"},     // the other separator is replaced
        {"dir\\", '\\', "dir\\"},    // already there
        {"dir", '/', "dir/"},
        {"a/b", '\0', "a/b/"},       // the path's own first separator
        {"a\\b/c", '\0', "a\\b/c\\"},
        {"dir", '\0', "dir\\"},      // none in the path: backslash
        {"", '/', "/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        char buffer[32];
        strcpy(buffer, c.path);
        Path::AddTrailingSeparator(buffer, sizeof(buffer), c.separator);
        EXPECT_STREQ(c.expected, buffer);
    }

    char small[2] = {'x', '\0'};
    Path::AddTrailingSeparator(small, 1, '/');  // bufMax < 2: nothing
    EXPECT_STREQ("x", small);
    Path::AddTrailingSeparator(nullptr, 10, '/');

    char full[4] = "ab/";  // replacing the other separator fits exactly
    Path::AddTrailingSeparator(full, sizeof(full), '\\');
    EXPECT_STREQ("ab\\", full);
}

TEST(PathAddTrailingSeparatorDeathTest, SeparatorThatDoesNotFitAsserts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    char buffer[4] = "abc";
    EXPECT_DEATH(Path::AddTrailingSeparator(buffer, sizeof(buffer), '/'),
                 "Path\\.cpp\\(318\\) : Assertion failed: len <= bufMax - 2");
    char joined[8];
    EXPECT_DEATH(Path::Join(joined, sizeof(joined), "toolongdir", "x"),
                 "Assertion failed: len <= bufMax - 2");
}

TEST(PathNames, FileNameAndExtension) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* extension;
        const char* extensionStart;
    };
    const Case kCases[] = {
        {"x/y.tar.gz", "y.tar.gz", "gz", ".gz"},
        {"a.b/c", "c", "", ""},
        {"a.b\\c", "c", "", ""},
        {"dir/", "", "", ""},
        {"file", "file", "", ""},
        {".hidden", ".hidden", "hidden", ".hidden"},
        {"C:\\Games\\Setup.EXE", "Setup.EXE", "EXE", ".EXE"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(c.fileName, Path::FileName(c.path));
        EXPECT_STREQ(c.extension, Path::Extension(c.path));
        EXPECT_STREQ(c.extensionStart, Path::ExtensionStart(c.path));
    }
    // No dot: the end of the string itself.
    const char* path = "a.b/c";
    EXPECT_EQ(path + 5, Path::FindExtension(path, true));
    EXPECT_STREQ("", Path::FileName(nullptr));
    EXPECT_STREQ("", Path::FindExtension(nullptr, true));
}

TEST(PathCopies, SlashConversionsAndNormalize) {
    struct Case {
        const char* src;
        int dstSize;
        const char* forward;
        const char* back;
        const char* normalized;
    };
    const Case kCases[] = {
        {"a\\b/c", 16, "a/b/c", "a\\b\\c", "a\\b\\c"},
        {"/a\\b", 16, "/a/b", "\\a\\b", "/a/b"},
        {"abc", 16, "abc", "abc", "abc"},
        {"a\\b/c", 4, "a/b", "a\\b", "a\\b"},
        {nullptr, 16, "", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        char buffer[16];
        EXPECT_EQ(buffer, Path::ToForwardSlashes(c.src, buffer, c.dstSize));
        EXPECT_STREQ(c.forward, buffer);
        EXPECT_EQ(buffer, Path::ToBackslashes(c.src, buffer, c.dstSize));
        EXPECT_STREQ(c.back, buffer);
        EXPECT_EQ(buffer, Path::NormalizeSeparators(c.src, buffer, c.dstSize));
        EXPECT_STREQ(c.normalized, buffer);
    }

    char inPlace[] = "x/y\\z/w";
    EXPECT_STREQ("x/y/z/w", Path::NormalizeSeparators(inPlace, inPlace, sizeof(inPlace)));

    char untouched[4] = "abc";
    Path::CopyToForwardSlashes("z", untouched, 0);
    Path::CopyToBackslashes("z", nullptr, 10);
    EXPECT_STREQ("abc", untouched);
    EXPECT_EQ(nullptr, Path::NormalizeSeparators("a", untouched, 0));
    EXPECT_EQ(nullptr, Path::NormalizeSeparators("a", nullptr, 4));
}

TEST(PathSplit, DirectoryKeepsItsSeparator) {
    struct Case {
        const char* path;
        int dirSize;
        const char* dir;
        const char* name;
    };
    const Case kCases[] = {
        {"file", 32, "", "file"},
        {"a/b/", 32, "a/b/", ""},
        {"a\\b/c.txt", 32, "a\\b/", "c.txt"},
        {"/top", 32, "/", "top"},
        {"abc/def/x", 5, "abc/", "x"},  // directory part cut to fit
        {nullptr, 32, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        char dir[32];
        char name[32];
        memset(dir, '#', sizeof(dir));
        memset(name, '#', sizeof(name));
        Path::Split(c.path, dir, c.dirSize, name, sizeof(name));
        EXPECT_STREQ(c.dir, dir);
        EXPECT_STREQ(c.name, name);
    }
    char name[8];
    Path::Split("a/b", nullptr, 0, name, sizeof(name));
    EXPECT_STREQ("b", name);
}

} // namespace

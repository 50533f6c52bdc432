// The operating-system layer against real files in a temporary folder.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <functional>
#include <thread>
#include <filesystem>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "system/file/FileStack.h"

using namespace Vestrane::File;
using FileTest::ClearError;
using FileTest::LastError;
using FileTest::ReadText;
using FileTest::TempFolder;
using FileTest::WriteText;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileOps : public ::testing::Test {
protected:
    TempFolder folder;
    std::string P(const std::string& name) const { return folder / name; }
};

// ---------------------------------------------------------------------------
// Open

TEST_F(FileOps, OpenDispositions) {
    struct Case {
        const char* name;
        uint32_t mode;
        bool existsBefore;  // with the text "hello"
        bool opens;
        int code;
        bool existsAfter;
        const char* textAfter;
        int64_t position;
    };
    const Case kCases[] = {
        {"createNew wins over create on an existing file", Mode::write | Mode::create | Mode::createNew, true,
         false, Error::openFailed, true, "hello", 0},
        {"createNew on a missing file creates it", Mode::write | Mode::createNew, false, true, 0, true, "", 0},
        {"no disposition creates a missing file", Mode::read | Mode::write, false, true, 0, true, "", 0},
        {"no disposition keeps an existing file", Mode::read | Mode::write, true, true, 0, true, "hello", 0},
        {"mustExist on a missing file fails", Mode::read | Mode::mustExist, false, false, Error::openFailed,
         false, "", 0},
        {"mustExist opens an existing file", Mode::read | Mode::mustExist, true, true, 0, true, "hello", 0},
        {"truncate empties an existing file", Mode::write | Mode::truncate, true, true, 0, true, "", 0},
        {"create empties an existing file", Mode::write | Mode::create, true, true, 0, true, "", 0},
        {"truncate without write access still empties it", Mode::read | Mode::truncate, true, true, 0, true, "",
         0},
        {"append positions at the end", Mode::write | Mode::append | Mode::mustExist, true, true, 0, true, "hello",
         5},
        {"nocache opens write-through", Mode::read | Mode::write | Mode::nocache, true, true, 0, true, "hello", 0},
    };
    int row = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = P("open" + std::to_string(row++));
        if (c.existsBefore)
            WriteText(path, "hello");
        ClearError();
        StreamRecord* file = nullptr;
        bool opened = Open(path.c_str(), c.mode, &file);
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(LastError(), c.code);
        if (!c.opens) {
            EXPECT_EQ(FileTest::NewestErrorText(), "Win32 Open - " + path);
        }
        if (opened) {
            int64_t position = -1;
            EXPECT_TRUE(GetPosition(file, &position));
            EXPECT_EQ(position, c.position);
            EXPECT_TRUE(Close(file));
        }
        EXPECT_EQ(FileTest::PathExists(path), c.existsAfter);
        if (c.existsAfter) {
            EXPECT_EQ(ReadText(path), c.textAfter);
        }
    }
}

TEST_F(FileOps, AFolderCannotBeOpenedAsAFile) {
    const uint32_t kModes[] = {Mode::read, Mode::read | Mode::mustExist, Mode::write | Mode::create,
                               Mode::read | Mode::write};
    for (uint32_t mode : kModes) {
        SCOPED_TRACE(mode);
        ClearError();
        StreamRecord* file = nullptr;
        EXPECT_FALSE(Open(folder.path().c_str(), mode, &file));
        EXPECT_EQ(LastError(), Error::openFailed);
    }
    EXPECT_TRUE(IsDirectory(folder.path().c_str()));
    // Nor is a pipe: opening one would wait for a writer forever.
    ASSERT_EQ(mkfifo(P("pipe").c_str(), 0600), 0);
    StreamRecord* file = nullptr;
    EXPECT_FALSE(Open(P("pipe").c_str(), Mode::read, &file));
}

TEST_F(FileOps, APipeSwappedInWhileOpeningNeverBlocks) {
    // One name flips between a file and a pipe while it is opened again and
    // again; an open that blocked on the pipe would wait for a writer forever
    // (the alarm ends the child then).
    WriteText(P("name"), "file");
    ASSERT_EQ(mkfifo(P("other").c_str(), 0600), 0);
    std::string name = P("name");
    std::string other = P("other");
    FileTest::ChildResult child = FileTest::RunInChild([&] {
        alarm(60);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load())
                syscall(SYS_renameat2, AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
        });
        int opened = 0;
        for (int i = 0; i < 5000; ++i) {
            StreamRecord* file = nullptr;
            if (Open(name.c_str(), Mode::read | Mode::shareRead | Mode::mustExist, &file)) {
                ++opened;
                Close(file);
            }
        }
        stop.store(true);
        swapper.join();
        return opened > 0 ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 0) << child.errorOutput;
}

TEST_F(FileOps, AppendOnlyPositionsAtTheEnd) {
    WriteText(P("part"), "0123456789");
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("part").c_str(), Mode::read | Mode::write | Mode::append, &file));
    // A positional write lands where it is asked to, not at the end.
    ASSERT_TRUE(WriteBlockFromOffset(file, "ab", 0, 2));
    // The position follows the positional write.
    ASSERT_TRUE(WriteBlock(file, "cd", 2));
    ASSERT_TRUE(SetPosition(file, 0, Whence::end));
    ASSERT_TRUE(WriteBlock(file, "XY", 2));
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(ReadText(P("part")), "abcd456789XY");
}

TEST_F(FileOps, BackslashPathsNameTheSameFiles) {
    ASSERT_TRUE(CreateDirectory(P("dir").c_str(), false));
    WriteText(P("dir/f"), "x");
    std::string backslashed = folder.path() + "\\dir\\f";
    EXPECT_EQ(Exists(backslashed.c_str()), Exists(P("dir/f").c_str()));
    EXPECT_EQ(Exists((folder.path() + "\\dir").c_str()), Kind::directory);
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(backslashed.c_str(), Mode::read | Mode::mustExist, &file));
    EXPECT_STREQ(GetStreamInfoPointer(file)->name, FileTest::Backslashed(P("dir/f")).c_str());
    EXPECT_TRUE(Close(file));
}

TEST_F(FileOps, HandlesAreNotInheritedByChildProcesses) {
    WriteText(P("f"), "x");
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("f").c_str(), Mode::read, &file));
    int fd = file->handle;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(Close(file));
}

// ---------------------------------------------------------------------------
// Reads and writes

TEST_F(FileOps, PositionalReadsAtAndPastTheEnd) {
    WriteText(P("twenty"), "01234567890123456789");
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("twenty").c_str(), Mode::read, &file));
    struct Case {
        const char* name;
        int64_t offset;
        uint32_t count;
        bool ok;
        uint32_t got;
        int code;
        std::string text;  // newest error-stack text when code is set
    };
    const std::string path = FileTest::Backslashed(P("twenty"));
    const Case kCases[] = {
        {"inside", 0, 10, true, 10, 0, ""},
        {"short read before the end", 15, 10, true, 5, 0, ""},
        {"at exactly the size", 20, 10, true, 0, Error::endOfFile, "Win32 Read - End of File - " + path},
        {"one past the size", 21, 10, false, 0, Error::readFailed, "Win32 Read - " + path + " 10 0"},
        {"negative offset", -1, 10, false, 0, Error::readFailed, "Win32 Read - " + path + " 10 0"},
        {"nothing asked", 50, 0, true, 0, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearError();
        char buffer[16];
        uint32_t count = c.count;
        EXPECT_EQ(ReadFromOffset(file, buffer, c.offset, &count), c.ok);
        EXPECT_EQ(count, c.got);
        EXPECT_EQ(LastError(), c.code);
        if (c.code != 0) {
            EXPECT_EQ(FileTest::NewestErrorText(), c.text);
        }
    }
    // Only an exact block counts for ReadBlockFromOffset.
    char block[100];
    EXPECT_FALSE(ReadBlockFromOffset(file, block, 15, 10));
    EXPECT_TRUE(ReadBlockFromOffset(file, block, 10, 10));
    // A positional read moves the position past what it read.
    uint32_t count = 4;
    ASSERT_TRUE(ReadFromOffset(file, block, 3, &count));
    int64_t position = 0;
    EXPECT_TRUE(GetPosition(file, &position));
    EXPECT_EQ(position, 7);
    // A refused move leaves it there.
    ASSERT_TRUE(ReadFromOffset(file, block, 12, &count));
    EXPECT_FALSE(SetPosition(file, -5, Whence::begin));
    EXPECT_TRUE(GetPosition(file, &position));
    EXPECT_EQ(position, 16);
    EXPECT_TRUE(Close(file));
}

TEST_F(FileOps, ReadBlockFiftyBeforeTheEnd) {
    std::string text(200, 'z');
    WriteText(P("f"), text);
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("f").c_str(), Mode::read, &file));
    char buffer[100];
    EXPECT_FALSE(ReadBlockFromOffset(file, buffer, 150, 100));
    uint32_t count = 100;
    EXPECT_TRUE(ReadFromOffset(file, buffer, 150, &count));
    EXPECT_EQ(count, 50u);
    EXPECT_TRUE(Close(file));
}

TEST_F(FileOps, CurrentPositionReadsAndWrites) {
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("f").c_str(), Mode::read | Mode::write | Mode::create, &file));
    uint32_t count = 6;
    ASSERT_TRUE(Write(file, "abcdef", &count));
    EXPECT_EQ(count, 6u);
    char buffer[8];
    count = sizeof buffer;
    ClearError();
    EXPECT_TRUE(Read(file, buffer, &count));  // at the end: true with nothing
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(LastError(), 0);
    ASSERT_TRUE(SetPosition(file, 2, Whence::begin));
    ASSERT_TRUE(SetPosition(file, 1, Whence::current));
    count = sizeof buffer;
    ASSERT_TRUE(Read(file, buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "def");
    ASSERT_TRUE(SetPosition(file, -2, Whence::end));
    count = sizeof buffer;
    ASSERT_TRUE(Read(file, buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "ef");
    EXPECT_TRUE(Flush(file));
    EXPECT_TRUE(Close(file));
}

TEST_F(FileOps, ErrorCodesOfStreamOperations) {
    WriteText(P("f"), "0123456789");
    StreamRecord* reader = nullptr;
    ASSERT_TRUE(Open(P("f").c_str(), Mode::read | Mode::shareRead | Mode::shareWrite, &reader));
    const std::string path = FileTest::Backslashed(P("f"));
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool ok;
        int code;
        const char* text;  // expected error-stack text after the path prefix, or null
    };
    char buffer[4] = {};
    const Case kCases[] = {
        {"write on a read-only stream", [&] { uint32_t n = 2; return Write(reader, "ab", &n); }, false,
         Error::writeFailed, "Win32 Write - "},
        {"positional write on a read-only stream", [&] { return WriteBlockFromOffset(reader, "ab", 0, 2); },
         false, Error::writeFailed, "Win32 Write - "},
        {"negative position", [&] { return SetPosition(reader, -5, Whence::begin); }, false, Error::badArgument,
         nullptr},
        {"end of file before the start", [&] { return SetEOF(reader, -5, Whence::begin); }, false,
         Error::badArgument, nullptr},
        {"nothing written is fine", [&] { uint32_t n = 0; return Write(reader, buffer, &n); }, true, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearError();
        EXPECT_EQ(c.call(), c.ok);
        EXPECT_EQ(LastError(), c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(FileTest::NewestErrorText(), std::string(c.text) + path);
        }
    }
    EXPECT_TRUE(Close(reader));
    EXPECT_EQ(ReadText(P("f")), "0123456789");
}

TEST_F(FileOps, SetEOFResizesAndKeepsThePosition) {
    WriteText(P("f"), "0123456789");
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("f").c_str(), Mode::read | Mode::write, &file));
    ASSERT_TRUE(SetPosition(file, 3, Whence::begin));
    struct Case {
        int64_t offset;
        int32_t whence;
        uint64_t size;
    };
    const Case kCases[] = {{4, Whence::begin, 4}, {20, Whence::begin, 20}, {-5, Whence::end, 15},
                           {2, Whence::current, 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offset);
        ASSERT_TRUE(SetEOF(file, c.offset, c.whence));
        EXPECT_EQ(GetStreamInfoPointer(file)->size, c.size);
        int64_t position = -1;
        EXPECT_TRUE(GetPosition(file, &position));
        EXPECT_EQ(position, 3);
    }
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(ReadText(P("f")), std::string("0123\0", 5));
}

TEST_F(FileOps, SetCacheModeReopensWithoutRecreatingOrTruncating) {
    const uint32_t kModes[] = {Mode::read | Mode::write | Mode::createNew, Mode::read | Mode::write | Mode::create,
                               Mode::read | Mode::write | Mode::truncate};
    int row = 0;
    for (uint32_t mode : kModes) {
        SCOPED_TRACE(mode);
        std::string path = P("cache" + std::to_string(row++));
        StreamRecord* file = nullptr;
        ASSERT_TRUE(Open(path.c_str(), mode, &file));
        ASSERT_TRUE(WriteBlock(file, "hello", 5));
        int handle = file->handle;
        ASSERT_TRUE(SetCacheMode(file, Mode::nocache));
        EXPECT_EQ(file->handle, handle);
        EXPECT_TRUE(file->mode & Mode::nocache);
        EXPECT_EQ(file->mode & ~static_cast<uint32_t>(Mode::nocache), mode);
        EXPECT_EQ(ReadText(path), "hello");
        // The position is kept across the reopen.
        ASSERT_TRUE(WriteBlock(file, " world", 6));
        ASSERT_TRUE(SetCacheMode(file, 0));
        EXPECT_FALSE(file->mode & Mode::nocache);
        EXPECT_TRUE(fcntl(file->handle, F_GETFD) & FD_CLOEXEC);
        char buffer[16];
        EXPECT_TRUE(ReadBlockFromOffset(file, buffer, 0, 11));
        EXPECT_EQ(std::string(buffer, 11), "hello world");
        EXPECT_TRUE(Close(file));
    }
}

TEST(FileOpsDeathTest, SetCacheModeTakesOnlyNocache) {
    TempFolder folder;
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open((folder / "f").c_str(), Mode::read | Mode::write, &file));
    EXPECT_DEATH(SetCacheMode(file, Mode::nocache | Mode::write), "0 == \\(mode & ~Vestrane::File::Mode::nocache\\)");
    EXPECT_TRUE(Close(file));
}

// ---------------------------------------------------------------------------
// Information and attributes

TEST_F(FileOps, FileInfoByPathAndByStream) {
    WriteText(P("plain"), "12345");
    WriteText(P(".hidden"), "");
    struct Case {
        std::string path;
        int kind;
        uint32_t attributes;
        uint64_t size;
    };
    const Case kCases[] = {
        {P("plain"), Kind::file, Attribute::normal, 5},
        {P(".hidden"), Kind::file, Attribute::normal | Attribute::hidden, 0},
        {folder.path(), Kind::directory, Attribute::directory, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        FileInfo info{};
        ASSERT_TRUE(GetFileInfo(c.path.c_str(), &info));
        EXPECT_EQ(info.name, nullptr);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.attributes, c.attributes);
        EXPECT_EQ(info.normal, c.kind == Kind::file);
        if (c.kind == Kind::file) {
            EXPECT_EQ(info.size, c.size);
        }
        EXPECT_GT(info.lastWrite, 0);
    }
    ClearError();
    FileInfo info{};
    EXPECT_FALSE(GetFileInfo(P("missing").c_str(), &info));
    EXPECT_EQ(LastError(), Error::badArgument);

    // A stream's info follows its own writes; a shareWrite stream re-reads it.
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("plain").c_str(), Mode::read | Mode::write | Mode::shareRead | Mode::shareWrite, &file));
    EXPECT_EQ(GetStreamInfoPointer(file)->size, 5u);
    ASSERT_TRUE(WriteBlockFromOffset(file, "67", 5, 2));
    EXPECT_EQ(GetStreamInfoPointer(file)->size, 7u);
    StreamRecord* other = nullptr;
    ASSERT_TRUE(Open(P("plain").c_str(), Mode::write | Mode::shareRead | Mode::shareWrite, &other));
    ASSERT_TRUE(WriteBlockFromOffset(other, "89", 7, 2));
    EXPECT_EQ(GetStreamInfoPointer(file)->size, 9u);
    EXPECT_TRUE(GetStreamInfo(file, &info));
    EXPECT_STREQ(info.name, FileTest::Backslashed(P("plain")).c_str());
    EXPECT_TRUE(Close(other));
    EXPECT_TRUE(Close(file));
}

TEST_F(FileOps, ReadOnlyAttributeRefusesWriteOpenAndDelete) {
    WriteText(P("f"), "keep");
    ASSERT_TRUE(SetAttributes(P("f").c_str(), Attribute::readOnly));
    EXPECT_TRUE(IsReadOnly(P("f").c_str()));
    FileInfo info{};
    ASSERT_TRUE(GetFileInfo(P("f").c_str(), &info));
    EXPECT_TRUE(info.attributes & Attribute::readOnly);

    const uint32_t kRefused[] = {Mode::write, Mode::read | Mode::write, Mode::read | Mode::create,
                                 Mode::read | Mode::truncate};
    for (uint32_t mode : kRefused) {
        SCOPED_TRACE(mode);
        ClearError();
        StreamRecord* file = nullptr;
        EXPECT_FALSE(Open(P("f").c_str(), mode, &file));
        EXPECT_EQ(LastError(), Error::openFailed);
    }
    ClearError();
    EXPECT_FALSE(Delete(P("f").c_str()));
    EXPECT_EQ(LastError(), Error::badArgument);
    EXPECT_EQ(ReadText(P("f")), "keep");
    StreamRecord* reader = nullptr;
    ASSERT_TRUE(Open(P("f").c_str(), Mode::read, &reader));
    EXPECT_TRUE(Close(reader));

    ASSERT_TRUE(SetAttributes(P("f").c_str(), Attribute::normal));
    EXPECT_FALSE(IsReadOnly(P("f").c_str()));
    EXPECT_TRUE(Delete(P("f").c_str()));
    EXPECT_FALSE(FileTest::PathExists(P("f")));
}

TEST_F(FileOps, ModificationTimeRoundTrips) {
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open(P("f").c_str(), Mode::read | Mode::write, &file));
    const Vestrane::Time::Timestamp kTimes[] = {
        123456789012345600,  // 2003, to 100 ns
        0,                   // 2000-01-01 exactly
        -86400000000000,     // a day before
    };
    for (Vestrane::Time::Timestamp t : kTimes) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(SetModificationTime(file, t));
        EXPECT_EQ(GetStreamInfoPointer(file)->lastWrite, t);
        FileInfo info{};
        ASSERT_TRUE(GetFileInfo(P("f").c_str(), &info));
        EXPECT_EQ(info.lastWrite, t);
    }
    EXPECT_TRUE(Close(file));
}

TEST_F(FileOps, FreeSpaceOfTheDirectoryPart) {
    int64_t bytes = -1;
    EXPECT_TRUE(GetFreeSpace(P("not-there-yet").c_str(), &bytes));
    EXPECT_GT(bytes, 0);
    const char* kRefused[] = {"", "no-directory-part", "/no/such/folder/f"};
    for (const char* path : kRefused) {
        SCOPED_TRACE(path);
        ClearError();
        EXPECT_FALSE(GetFreeSpace(path, &bytes));
        EXPECT_EQ(LastError(), Error::badArgument);
    }
}

// ---------------------------------------------------------------------------
// Path operations and their error codes

TEST_F(FileOps, ErrorCodesOfPathOperations) {
    WriteText(P("file"), "x");
    struct Case {
        const char* name;
        std::function<bool()> call;
        int code;
    };
    char text[4];
    const Case kCases[] = {
        {"delete a missing file", [&] { return Delete(P("missing").c_str()); }, Error::badArgument},
        {"delete a folder", [&] { return Delete(folder.path().c_str()); }, Error::badArgument},
        {"remove a missing folder", [&] { return RemoveDirectory(P("missing").c_str()); }, Error::badArgument},
        {"remove a null folder", [&] { return RemoveDirectory(nullptr); }, Error::badArgument},
        {"read-only query of a missing file", [&] { return IsReadOnly(P("missing").c_str()); },
         Error::badArgument},
        {"create a folder under a missing one", [&] { return CreateDirectory(P("a/b").c_str(), false); },
         Error::badArgument},
        {"create a null folder", [&] { return CreateDirectory(nullptr, true); }, Error::badArgument},
        {"change to a missing folder", [&] { return SetWorkingDirectory(P("missing").c_str()); },
         Error::badArgument},
        {"working directory into no buffer", [&] { return GetWorkingDirectory(nullptr, 0); }, Error::badArgument},
        {"working directory into a small buffer", [&] { return GetWorkingDirectory(text, sizeof text); },
         Error::badArgument},
        {"list a missing folder", [&] { return ForEachEntry(P("missing").c_str(), [](const DirectoryEntry*) {
                                            return true;
                                        }, nullptr); },
         Error::badArgument},
        {"copy a missing file", [&] { return Copy(P("missing").c_str(), P("copy").c_str(), true); },
         Error::copySourceNotOpened},
        {"relative path is not absolute", [&] { return IsAbsolutePath("a/b"); }, Error::badArgument},
        {"path too long for the layer", [&] { return Delete(std::string(2000, 'a').c_str()); },
         Error::badArgument},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearError();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(LastError(), c.code);
    }
    EXPECT_EQ(ReadText(P("file")), "x");
}

TEST_F(FileOps, PathRules) {
    char cwd[1024];
    ASSERT_TRUE(GetWorkingDirectory(cwd, sizeof cwd));
    std::string here = cwd;
    struct AbsoluteCase {
        const char* path;
        bool absolute;
        int rootLength;
    };
    const AbsoluteCase kAbsolute[] = {
        {"/", true, 1}, {"/a/b", true, 1}, {"\\a", true, 1}, {"a/b", false, 0},
        {"", false, 0}, {"C:/a", false, 0}, {"./a", false, 0},
    };
    for (const AbsoluteCase& c : kAbsolute) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute);
        EXPECT_EQ(GetRootLength(c.path), c.rootLength);
    }
    struct MakeCase {
        const char* path;
        std::string absolute;  // empty: fails
    };
    const MakeCase kMake[] = {
        {"a/../b/", here + "/b/"},
        {"a\\b", here + "/a/b"},
        {".", here},
        {"/x/./y//z", "/x/y/z"},
        {"/x/y/..", "/x"},
        {"/x/y/../", "/x/"},
        {"/..", "/"},
        {"/../../a", "/a"},
        {"/", "/"},
        {"", ""},
    };
    for (const MakeCase& c : kMake) {
        SCOPED_TRACE(c.path);
        char buffer[1024];
        EXPECT_EQ(MakeAbsolutePath(c.path, buffer, sizeof buffer), !c.absolute.empty());
        if (!c.absolute.empty()) {
            EXPECT_EQ(std::string(buffer), c.absolute);
        }
    }
    char small[8];
    EXPECT_FALSE(MakeAbsolutePath("/abcdefgh", small, sizeof small));
    EXPECT_TRUE(MakeAbsolutePath("/abcdef", small, sizeof small));
}

TEST_F(FileOps, WorkingDirectoryRoundTrips) {
    char before[1024];
    ASSERT_TRUE(GetWorkingDirectory(before, sizeof before));
    ASSERT_TRUE(SetWorkingDirectory(folder.path().c_str()));
    WriteText(P("here"), "x");
    EXPECT_EQ(Exists("here"), Kind::file);
    char now[1024];
    ASSERT_TRUE(GetWorkingDirectory(now, sizeof now));
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(folder.path().c_str(), resolved), nullptr);
    EXPECT_STREQ(now, resolved);
    ASSERT_TRUE(SetWorkingDirectory(before));
}

// ---------------------------------------------------------------------------
// Listing

struct Listing {
    std::set<std::pair<std::string, bool>> entries;
    std::string directory;
    int stopAfter = -1;
    int calls = 0;
};

bool Collect(const DirectoryEntry* entry) {
    Listing* listing = static_cast<Listing*>(entry->context);
    listing->directory = entry->directory;
    listing->entries.insert({entry->name, entry->isDirectory});
    return ++listing->calls != listing->stopAfter;
}

TEST_F(FileOps, ForEachEntry) {
    ASSERT_TRUE(CreateDirectory(P("empty").c_str(), false));
    ASSERT_TRUE(CreateDirectory(P("full").c_str(), false));
    ASSERT_TRUE(CreateDirectory(P("full/sub").c_str(), false));
    WriteText(P("full/f"), "x");
    ASSERT_EQ(symlink(P("full/sub").c_str(), P("full/link").c_str()), 0);

    Listing empty;
    EXPECT_TRUE(ForEachEntry(P("empty").c_str(), &Collect, &empty));
    EXPECT_EQ(empty.calls, 0);

    Listing full;
    std::string given = folder.path() + "\\full\\";
    EXPECT_TRUE(ForEachEntry(given.c_str(), &Collect, &full));
    std::set<std::pair<std::string, bool>> expected = {{"sub", true}, {"f", false}, {"link", false}};
    EXPECT_EQ(full.entries, expected);
    EXPECT_EQ(full.directory, given);

    Listing stopped;
    stopped.stopAfter = 1;
    EXPECT_FALSE(ForEachEntry(P("full").c_str(), &Collect, &stopped));
    EXPECT_EQ(stopped.calls, 1);
}

// ---------------------------------------------------------------------------
// Move, copy, delete

TEST_F(FileOps, MoveNeverReplaces) {
    WriteText(P("a"), "A");
    WriteText(P("b"), "B");
    ClearError();
    EXPECT_FALSE(Move(P("a").c_str(), P("b").c_str()));
    EXPECT_EQ(LastError(), Error::badArgument);
    EXPECT_EQ(ReadText(P("a")), "A");
    EXPECT_EQ(ReadText(P("b")), "B");

    ASSERT_TRUE(CreateDirectory(P("d1").c_str(), false));
    ASSERT_TRUE(CreateDirectory(P("d2").c_str(), false));
    EXPECT_FALSE(Move(P("d1").c_str(), P("d2").c_str()));
    EXPECT_TRUE(IsDirectory(P("d1").c_str()));

    EXPECT_TRUE(Move(P("a").c_str(), P("d1\\moved").c_str()));
    EXPECT_FALSE(FileTest::PathExists(P("a")));
    EXPECT_EQ(ReadText(P("d1/moved")), "A");
    EXPECT_TRUE(Move(P("d1").c_str(), P("d3").c_str()));
    EXPECT_EQ(ReadText(P("d3/moved")), "A");
}

TEST_F(FileOps, Copy) {
    std::string big(25 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) ^ (i >> 11));
    WriteText(P("big"), big);
    WriteText(P("empty"), "");
    WriteText(P("src"), "source");
    WriteText(P("existing"), "old contents");

    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        bool overwrite;
        bool ok;
        int code;
        std::string sourceAfter;
        std::string destinationAfter;
    };
    const Case kCases[] = {
        {"onto an existing file without overwrite", P("src"), P("existing"), false, false, Error::openFailed,
         "source", "old contents"},
        {"onto an existing file with overwrite", P("src"), P("existing"), true, true, 0, "source", "source"},
        {"an empty file", P("empty"), P("empty-copy"), false, true, 0, "", ""},
        {"more than two buffers", P("big"), P("big-copy"), false, true, 0, big, big},
        {"onto itself", P("src"), P("src"), true, false, Error::openFailed, "source", "source"},
        {"onto itself written another way", P("src"), P("./src"), true, false,
         Error::openFailed, "source", "source"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearError();
        EXPECT_EQ(Copy(c.source.c_str(), c.destination.c_str(), c.overwrite), c.ok);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_TRUE(ReadText(c.source) == c.sourceAfter);
        EXPECT_TRUE(ReadText(c.destination) == c.destinationAfter);
    }
    // A hard link is the same file under another name.
    ASSERT_EQ(link(P("src").c_str(), P("hardlink").c_str()), 0);
    EXPECT_FALSE(Copy(P("src").c_str(), P("hardlink").c_str(), true));
    EXPECT_EQ(ReadText(P("src")), "source");
}

// The names in a folder, for checks that nothing was left behind.
std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST_F(FileOps, AnOverwritingCopyReplacesTheDestinationOnlyWhenComplete) {
    std::string data(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + (i >> 9));
    WriteText(P("src"), data);
    WriteText(P("dest"), "old contents");
    ASSERT_EQ(chmod(P("dest").c_str(), 0640), 0);

    // A file-size limit cuts the copy short: the destination stays whole.
    std::string source = P("src");
    std::string destination = P("dest");
    FileTest::ChildResult child = FileTest::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024 * 1024, 1024 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        return Copy(source.c_str(), destination.c_str(), true) ? 1 : 0;
    });
    EXPECT_EQ(child.exitCode, 0) << child.errorOutput;
    EXPECT_EQ(ReadText(P("dest")), "old contents");
    EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"src", "dest"}));

    // Held open, it is not replaced either.
    StreamRecord* held = nullptr;
    ASSERT_TRUE(Open(P("dest").c_str(), Mode::read | Mode::shareRead | Mode::shareWrite, &held));
    ClearError();
    EXPECT_FALSE(Copy(P("src").c_str(), P("dest").c_str(), true));
    EXPECT_EQ(LastError(), Error::openFailed);
    EXPECT_TRUE(Close(held));
    EXPECT_EQ(ReadText(P("dest")), "old contents");
    EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"src", "dest"}));

    // A complete copy takes its place and keeps its permissions.
    EXPECT_TRUE(Copy(P("src").c_str(), P("dest").c_str(), true));
    EXPECT_TRUE(ReadText(P("dest")) == data);
    EXPECT_EQ(ModeOf(P("dest")), 0640u);

    // Through a link, the file behind it is replaced and the link stays.
    ASSERT_TRUE(CreateDirectory(P("real").c_str(), false));
    WriteText(P("real/target"), "t");
    ASSERT_EQ(symlink(P("real/target").c_str(), P("link").c_str()), 0);
    EXPECT_TRUE(Copy(P("src").c_str(), P("link").c_str(), true));
    EXPECT_TRUE(ReadText(P("real/target")) == data);
    EXPECT_EQ(NamesIn(P("real")), (std::set<std::string>{"target"}));
    struct stat st;
    ASSERT_EQ(lstat(P("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// What a name of the fixture shows: the link it is, or the file's contents,
// permissions, owner and count of names.
std::string Describe(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    if (S_ISLNK(st.st_mode)) {
        char target[1024] = {};
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        return "link to " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
    }
    return "'" + ReadText(path) + "' mode " + std::to_string(st.st_mode & 07777) + " owner " +
           std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " names " + std::to_string(st.st_nlink);
}

// An overwriting copy leaves what an open for writing that writes the
// source's bytes would leave: the same refusals, the same file behind a link
// or under a second name, the same owner and permissions. Each fixture is
// made twice; one is copied onto, the other written through an open.
TEST_F(FileOps, AnOverwritingCopyKeepsWhatAnOpenForWritingKeeps) {
    const std::string kNew = "new contents";
    WriteText(P("src"), kNew);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);  // an ordinary user may enter it
    struct Fixture {
        const char* name;
        std::function<void(const std::string& root)> make;
        const char* destination;
        std::vector<const char*> names;  // looked at afterwards
        bool asOrdinaryUser;             // root passes every permission check
        bool rootOnly;                   // only root can make the fixture
    };
    auto old = [](const std::string& path, mode_t mode) {
        WriteText(path, "old contents");
        chmod(path.c_str(), mode);
    };
    const Fixture kFixtures[] = {
        {"a plain file", [&](const std::string& r) { old(r + "/dest", 0640); }, "dest", {"dest"}, false, false},
        {"a file with a second name",
         [&](const std::string& r) {
             old(r + "/dest", 0644);
             link((r + "/dest").c_str(), (r + "/other").c_str());
         },
         "dest", {"dest", "other"}, false, false},
        {"a link to a file in another folder",
         [&](const std::string& r) {
             mkdir((r + "/real").c_str(), 0755);
             old(r + "/real/target", 0600);
             symlink("real/target", (r + "/dest").c_str());
         },
         "dest", {"dest", "real/target"}, false, false},
        {"a dangling link",
         [&](const std::string& r) {
             mkdir((r + "/real").c_str(), 0755);
             symlink("real/missing", (r + "/dest").c_str());
         },
         "dest", {"dest", "real/missing"}, false, false},
        {"a writable file in a folder the caller cannot write",
         [&](const std::string& r) {
             mkdir((r + "/locked").c_str(), 0755);
             old(r + "/locked/dest", 0666);
             chmod((r + "/locked").c_str(), 0555);
         },
         "locked/dest", {"locked/dest"}, true, false},
        {"a read-only file", [&](const std::string& r) { old(r + "/dest", 0444); }, "dest", {"dest"}, false, false},
        {"a file of another owner",
         [&](const std::string& r) {
             old(r + "/dest", 0640);
             chown((r + "/dest").c_str(), 65534, 65534);
         },
         "dest", {"dest"}, false, true},
    };
    const std::string source = P("src");
    int round = 0;
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        if (f.rootOnly && geteuid() != 0)
            continue;
        const std::string copied = P("copied" + std::to_string(round));
        const std::string opened = P("opened" + std::to_string(round++));
        for (const std::string& root : {copied, opened}) {
            ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
            f.make(root);
        }
        // Whether the copy, then the open, went through, as the exit code's two bits.
        FileTest::ChildResult child = FileTest::RunInChild([&] {
            if (f.asOrdinaryUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return 8;
            int result = Copy(source.c_str(), (copied + "/" + f.destination).c_str(), true) ? 1 : 0;
            StreamRecord* out = nullptr;
            if (Open((opened + "/" + f.destination).c_str(), Mode::write | Mode::create, &out)) {
                if (WriteBlock(out, kNew.data(), static_cast<uint32_t>(kNew.size())))
                    result |= 2;
                Close(out);
            }
            return result;
        });
        ASSERT_NE(child.exitCode, 8) << "no ordinary user to become";
        const bool copyWorked = (child.exitCode & 1) != 0;
        const bool openWorked = (child.exitCode & 2) != 0;
        EXPECT_EQ(copyWorked, openWorked) << child.errorOutput;
        for (const char* name : f.names)
            EXPECT_EQ(Describe(copied + "/" + name), Describe(opened + "/" + name)) << name;
        if (f.asOrdinaryUser)
            chmod((copied + "/locked").c_str(), 0755);
        EXPECT_EQ(NamesIn(copied + (f.asOrdinaryUser ? "/locked" : "")),
                  NamesIn(opened + (f.asOrdinaryUser ? "/locked" : "")));
        if (f.asOrdinaryUser)
            chmod((opened + "/locked").c_str(), 0755);
    }
}

// Copies onto one destination from several threads at once: with no open
// holding it, each lands whole (none is refused); beside a thread that keeps
// opening it for reading through this layer, that open never fails for a
// copy at work (a copy is refused only while the reader holds the file
// against writers). A plain reader beside them only ever sees one of the
// sources whole.
TEST_F(FileOps, CopiesRacingOntoOneDestinationEachLandWhole) {
    constexpr int kThreads = 6;
    constexpr int kCopies = 40;
    std::vector<std::string> contents;
    for (int i = 0; i < kThreads; ++i) {
        contents.push_back(std::string(256 * 1024, static_cast<char>('a' + i)));
        WriteText(P("src" + std::to_string(i)), contents.back());
    }
    const std::string destination = P("dest");
    for (bool opener : {false, true}) {
        SCOPED_TRACE(opener ? "beside opens for reading" : "alone");
        WriteText(destination, contents[0]);
        std::atomic<int> refused{0}, torn{0}, reads{0}, failedOpens{0};
        std::atomic<bool> copying{true};
        std::thread reader([&] {
            while (copying.load()) {
                const std::string seen = ReadText(destination);
                ++reads;
                if (std::find(contents.begin(), contents.end(), seen) == contents.end())
                    ++torn;
            }
        });
        std::thread opens([&] {
            while (opener && copying.load()) {
                StreamRecord* file = nullptr;
                if (!Open(destination.c_str(), Mode::read | Mode::shareRead | Mode::mustExist, &file))
                    ++failedOpens;
                else
                    Close(file);
            }
        });
        std::vector<std::thread> copiers;
        for (int i = 0; i < kThreads; ++i)
            copiers.emplace_back([&, i] {
                const std::string source = P("src" + std::to_string(i));
                for (int n = 0; n < kCopies; ++n)
                    if (!Copy(source.c_str(), destination.c_str(), true))
                        ++refused;
            });
        for (std::thread& copier : copiers)
            copier.join();
        copying = false;
        reader.join();
        opens.join();
        if (!opener) {
            EXPECT_EQ(refused.load(), 0);
        }
        EXPECT_EQ(failedOpens.load(), 0);
        EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
        EXPECT_NE(std::find(contents.begin(), contents.end(), ReadText(destination)), contents.end());
        std::set<std::string> names{"dest"};
        for (int i = 0; i < kThreads; ++i)
            names.insert("src" + std::to_string(i));
        EXPECT_EQ(NamesIn(folder.path()), names);
    }
}

// A copy that fails (here: the file-size limit) removes what it made, also
// when the umask leaves the new file read-only to its owner.
TEST_F(FileOps, AFailedCopyRemovesWhatItMadeWhateverTheUmask) {
    WriteText(P("src"), std::string(300000, 's'));
    WriteText(P("dest"), "old contents");
    struct Case {
        const char* name;
        const char* destination;
        bool overwrite;
    };
    const Case kCases[] = {
        {"overwriting a file", "dest", true},
        {"making a new file", "fresh", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string source = P("src");
        const std::string destination = P(c.destination);
        FileTest::ChildResult child = FileTest::RunInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            umask(0277);
            struct rlimit limit = {100000, 100000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 3;
            return Copy(source.c_str(), destination.c_str(), c.overwrite) ? 1 : 0;
        });
        EXPECT_EQ(child.exitCode, 0) << child.errorOutput;
        EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"src", "dest"}));
        EXPECT_EQ(ReadText(P("dest")), "old contents");
    }
}

TEST_F(FileOps, DeleteRemovesALinkNotItsTarget) {
    WriteText(P("target"), "t");
    ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
    ASSERT_TRUE(SetAttributes(P("target").c_str(), Attribute::readOnly));
    EXPECT_TRUE(Delete(P("link").c_str()));
    EXPECT_FALSE(FileTest::PathExists(P("link")));
    EXPECT_EQ(ReadText(P("target")), "t");
}

// ---------------------------------------------------------------------------
// Recursive creation and removal

TEST_F(FileOps, RecursiveCreation) {
    WriteText(P("file"), "x");
    char before[1024];
    ASSERT_TRUE(GetWorkingDirectory(before, sizeof before));
    struct Case {
        const char* name;
        std::string path;
        bool ok;
        std::string check;  // a folder that must exist afterwards
    };
    const Case kCases[] = {
        {"parent is a file", P("file/sub"), false, ""},
        {"the path is a file", P("file"), false, ""},
        {"an existing folder", folder.path(), true, folder.path()},
        {"deep absolute", P("a/b/c/d"), true, P("a/b/c/d")},
        {"deep absolute with backslashes and a trailing one", folder.path() + "\\e\\f\\g\\", true, P("e/f/g")},
        {"doubled separators", P("h//i"), true, P("h/i")},
        {"a long run of separators", P("s" + std::string(700, '/') + "t"), true, P("s/t")},
        {"deep relative", "r1/r2/r3", true, P("r1/r2/r3")},
        {"the root", "/", true, "/"},
    };
    ASSERT_TRUE(SetWorkingDirectory(folder.path().c_str()));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateDirectory(c.path.c_str(), true), c.ok);
        if (!c.check.empty()) {
            EXPECT_TRUE(IsDirectory(c.check.c_str()));
        }
    }
    ASSERT_TRUE(SetWorkingDirectory(before));
    EXPECT_EQ(ReadText(P("file")), "x");
    // Not recursive: a file in the way is no folder.
    EXPECT_FALSE(CreateDirectory(P("file").c_str(), false));
    EXPECT_TRUE(CreateDirectory(P("a").c_str(), false));
    // Folders are never made world-writable, whatever the umask lets through.
    mode_t oldMask = umask(0);
    bool made = CreateDirectory(P("open/deep").c_str(), true);
    bool madeShared = CreateDirectoryEx(P("shared").c_str(), false, true);
    umask(oldMask);
    ASSERT_TRUE(made);
    ASSERT_TRUE(madeShared);
    for (const char* name : {"open", "open/deep", "shared"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ModeOf(P(name)) & S_IWOTH, 0u);
    }
}

TEST_F(FileOps, AFolderRefusedWithAccessDeniedIsNotCreated) {
    ASSERT_TRUE(CreateDirectory(P("locked").c_str(), false));
    ASSERT_TRUE(CreateDirectory(P("locked/existing").c_str(), false));
    ASSERT_EQ(chmod(P("locked").c_str(), 0555), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    std::string locked = P("locked");
    FileTest::ChildResult child = FileTest::RunInChild([&] {
        // Root passes every permission check: become an ordinary user.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 3;
        if (access(locked.c_str(), X_OK) != 0)
            return 4;  // the temporary folder itself is closed to that user
        std::string fresh = locked + "/fresh";
        std::string deep = locked + "/deep/er";
        if (CreateDirectory(fresh.c_str(), false) || CreateDirectory(deep.c_str(), true))
            return 1;
        std::string existing = locked + "/existing";
        if (!CreateDirectory(existing.c_str(), false) || !CreateDirectory(existing.c_str(), true))
            return 2;
        return 0;
    });
    if (child.exitCode == 4)
        GTEST_SKIP() << "the temporary folder cannot be entered by an ordinary user";
    EXPECT_EQ(child.exitCode, 0) << child.errorOutput;
    EXPECT_FALSE(FileTest::PathExists(P("locked/fresh")));
    EXPECT_FALSE(FileTest::PathExists(P("locked/deep")));
}

TEST_F(FileOps, RecursiveRemoval) {
    // A file is no tree.
    WriteText(P("file"), "x");
    EXPECT_FALSE(RemoveDirectoryRecursive(P("file").c_str(), true));
    EXPECT_EQ(ReadText(P("file")), "x");

    // A read-only file stops removal without force; force removes it.
    ASSERT_TRUE(CreateDirectory(P("tree/a/b").c_str(), true));
    WriteText(P("tree/a/b/ro"), "r");
    WriteText(P("tree/top"), "t");
    ASSERT_TRUE(SetAttributes(P("tree/a/b/ro").c_str(), Attribute::readOnly));
    EXPECT_FALSE(RemoveDirectoryRecursive(P("tree").c_str(), false));
    EXPECT_EQ(ReadText(P("tree/a/b/ro")), "r");
    EXPECT_TRUE(RemoveDirectoryRecursive(P("tree").c_str(), true));
    EXPECT_FALSE(FileTest::PathExists(P("tree")));

    // Links inside the tree are removed, never followed: neither what is
    // behind them nor its permissions change, also with force.
    ASSERT_TRUE(CreateDirectory(P("outside").c_str(), false));
    WriteText(P("outside/precious"), "p");
    ASSERT_TRUE(CreateDirectory(P("outside-ro").c_str(), false));
    ASSERT_EQ(chmod(P("outside/precious").c_str(), 0444), 0);
    ASSERT_EQ(chmod(P("outside-ro").c_str(), 0555), 0);
    ASSERT_TRUE(CreateDirectory(P("tree2/sub").c_str(), true));
    ASSERT_EQ(symlink(P("outside").c_str(), P("tree2/sub/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(P("outside/precious").c_str(), P("tree2/filelink").c_str()), 0);
    ASSERT_EQ(symlink(P("outside-ro").c_str(), P("tree2/rolink").c_str()), 0);
    EXPECT_TRUE(RemoveDirectoryRecursive((P("tree2") + "/").c_str(), true));
    EXPECT_FALSE(FileTest::PathExists(P("tree2")));
    EXPECT_EQ(ReadText(P("outside/precious")), "p");
    EXPECT_EQ(ModeOf(P("outside/precious")), 0444u);
    EXPECT_EQ(ModeOf(P("outside-ro")), 0555u);

    // A link given as the tree itself is not emptied.
    ASSERT_EQ(symlink(P("outside").c_str(), P("toplink").c_str()), 0);
    EXPECT_FALSE(RemoveDirectoryRecursive((P("toplink") + "/").c_str(), true));
    EXPECT_EQ(ReadText(P("outside/precious")), "p");

    // The layer's own RemoveDirectory with recursive set, without force.
    ASSERT_TRUE(CreateDirectory(P("tree3/x").c_str(), true));
    WriteText(P("tree3/x/f"), "f");
    FileStackRequest request{};
    request.code = k_OpRemoveDirectory;
    std::string tree3 = P("tree3");
    request.path = tree3.c_str();
    request.recursive = true;
    EXPECT_TRUE(SendRequest(&request));
    EXPECT_FALSE(FileTest::PathExists(tree3));
}

// Names that the path API would read differently stay names: a '\\' in a
// name is no separator, so "..\\outside" inside the tree is only itself.
TEST_F(FileOps, RecursiveRemovalStaysInItsTree) {
    ASSERT_TRUE(CreateDirectory(P("outside").c_str(), false));
    WriteText(P("outside/precious"), "p");
    WriteText(P("victim.txt"), "v");
    ASSERT_TRUE(CreateDirectory(P("tree").c_str(), false));
    ASSERT_EQ(mkdir(P("tree/..\\outside").c_str(), 0755), 0);
    WriteText(P("tree/..\\outside/inner"), "i");
    WriteText(P("tree/..\\victim.txt"), "x");
    WriteText(P("tree/plain"), "y");

    // The listing hands out no name it could not address.
    Listing listing;
    EXPECT_TRUE(ForEachEntry(P("tree").c_str(), &Collect, &listing));
    std::set<std::pair<std::string, bool>> expected = {{"plain", false}};
    EXPECT_EQ(listing.entries, expected);

    EXPECT_TRUE(RemoveDirectoryRecursive(P("tree").c_str(), true));
    EXPECT_FALSE(FileTest::PathExists(P("tree")));
    EXPECT_EQ(ReadText(P("outside/precious")), "p");
    EXPECT_EQ(ReadText(P("victim.txt")), "v");
}

TEST_F(FileOps, AFolderSwappedForALinkDuringRemovalIsNotFollowed) {
    // While the tree is removed, a folder in it and a link in it to a folder
    // outside trade places again and again: the walk must never descend
    // through the link.
    ASSERT_TRUE(CreateDirectory(P("outside").c_str(), false));
    for (int i = 0; i < 20; ++i)
        WriteText(P("outside/f" + std::to_string(i)), "keep");
    const std::string sub = P("tree/sub");
    const std::string swap = P("tree/swap");
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(CreateDirectory(sub.c_str(), true));
        for (int i = 0; i < 20; ++i)
            WriteText(sub + "/f" + std::to_string(i), "x");
        ASSERT_EQ(symlink(P("outside").c_str(), swap.c_str()), 0);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load())
                syscall(SYS_renameat2, AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
        });
        RemoveDirectoryRecursive(P("tree").c_str(), false);
        stop.store(true);
        swapper.join();
        RemoveDirectoryRecursive(P("tree").c_str(), false);
        ASSERT_FALSE(FileTest::PathExists(P("tree"))) << "round " << round;
        ASSERT_EQ(NamesIn(P("outside")).size(), 20u) << "round " << round;
    }
}

TEST_F(FileOps, RecursiveRemovalOfHardCases) {
    // A folder path past 512 bytes, as deep installed trees have.
    std::string deep = P("deep");
    while (deep.size() < 900)
        deep += "/" + std::string(40, 'd');
    ASSERT_TRUE(CreateDirectory(deep.c_str(), true));
    WriteText(deep + "/f", "f");
    EXPECT_TRUE(RemoveDirectoryRecursive(P("deep").c_str(), false));
    EXPECT_FALSE(FileTest::PathExists(P("deep")));

    // A read-only folder inside the tree goes with force.
    ASSERT_TRUE(CreateDirectory(P("ro/inner").c_str(), true));
    WriteText(P("ro/inner/f"), "f");
    ASSERT_EQ(chmod(P("ro/inner/f").c_str(), 0444), 0);
    ASSERT_EQ(chmod(P("ro/inner").c_str(), 0555), 0);
    EXPECT_TRUE(RemoveDirectoryRecursive(P("ro").c_str(), true));
    EXPECT_FALSE(FileTest::PathExists(P("ro")));

    // A file held open stops the removal; the rest goes.
    ASSERT_TRUE(CreateDirectory(P("busy/sub").c_str(), true));
    WriteText(P("busy/held"), "h");
    WriteText(P("busy/sub/free"), "f");
    StreamRecord* held = nullptr;
    ASSERT_TRUE(Open(P("busy/held").c_str(), Mode::read | Mode::shareRead, &held));
    EXPECT_FALSE(RemoveDirectoryRecursive(P("busy").c_str(), true));
    EXPECT_EQ(ReadText(P("busy/held")), "h");
    EXPECT_FALSE(FileTest::PathExists(P("busy/sub")));
    EXPECT_TRUE(Close(held));
    EXPECT_TRUE(RemoveDirectoryRecursive(P("busy").c_str(), true));
    EXPECT_FALSE(FileTest::PathExists(P("busy")));
}

TEST_F(FileOps, SetAttributesOnALinkChangesNothingBehindIt) {
    WriteText(P("ro"), "r");
    WriteText(P("rw"), "w");
    ASSERT_EQ(chmod(P("ro").c_str(), 0444), 0);
    ASSERT_EQ(chmod(P("rw").c_str(), 0644), 0);
    ASSERT_EQ(symlink(P("ro").c_str(), P("to-ro").c_str()), 0);
    ASSERT_EQ(symlink(P("rw").c_str(), P("to-rw").c_str()), 0);
    EXPECT_TRUE(SetAttributes(P("to-ro").c_str(), Attribute::normal));
    EXPECT_TRUE(SetAttributes(P("to-rw").c_str(), Attribute::readOnly));
    EXPECT_EQ(ModeOf(P("ro")), 0444u);
    EXPECT_EQ(ModeOf(P("rw")), 0644u);
    // The file itself still takes them.
    EXPECT_TRUE(SetAttributes(P("ro").c_str(), Attribute::normal));
    EXPECT_EQ(ModeOf(P("ro")), 0644u);
    EXPECT_TRUE(SetAttributes(P("rw").c_str(), Attribute::readOnly));
    EXPECT_EQ(ModeOf(P("rw")), 0444u);
}

} // namespace
